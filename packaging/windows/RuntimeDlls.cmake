# Run at install time (install(CODE) in CMakeLists.txt): installs beside the programs the DLLs that
# they and Qt's plugins load and Windows does not bring, as CMake finds them in the import tables of
# the programs, the plugins and each DLL found in turn; MinGW's runtime DLLs are stripped of their
# debug sections.
#
# Given: kolvane_programs, kolvane_plugins (Qt's plugin DLLs), kolvane_dll_dirs (where DLLs are
# looked for, in order), kolvane_runtime_dirs (MinGW's runtime), kolvane_import_libs (MinGW's import
# libraries), kolvane_objdump, kolvane_strip, kolvane_search_dir (a scratch folder of this build).

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${kolvane_objdump}")

# CMake looks a DLL up by its name in lower case (qt6core.dll for Qt6Core.dll), as Windows would,
# which a case-sensitive file system does not find. So the search is in one folder of links: the
# programs and plugins, and every DLL of the folders under its own name and in lower case (the
# first folder's wins, as in a search). Windows looks beside a program first: read from their build
# folder, the programs would find there the copies made for the test programs, a second path to
# the same DLL.
set(search "${kolvane_search_dir}")
file(REMOVE_RECURSE "${search}")
file(MAKE_DIRECTORY "${search}")
foreach(kind IN ITEMS programs plugins)
  set(${kind})
  foreach(binary IN LISTS kolvane_${kind})
    get_filename_component(name "${binary}" NAME)
    file(CREATE_LINK "${binary}" "${search}/${name}" SYMBOLIC)
    list(APPEND ${kind} "${search}/${name}")
  endforeach()
endforeach()
foreach(dir IN LISTS kolvane_dll_dirs)
  file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" lower)
    foreach(link IN ITEMS "${name}" "${lower}")
      if(NOT EXISTS "${search}/${link}")
        file(CREATE_LINK "${dll}" "${search}/${link}" SYMBOLIC)
      endif()
    endforeach()
  endforeach()
endforeach()

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  MODULES ${plugins}
  DIRECTORIES "${search}"
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" # Windows' API sets
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR not_found)

# What is not here must be Windows' own: a DLL that MinGW has an import library for (kernel32.dll,
# libkernel32.a). Anything else would be missing from the install.
foreach(dll IN LISTS not_found)
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" stem "${dll}")
  if(NOT EXISTS "${kolvane_import_libs}/lib${stem}.a")
    message(FATAL_ERROR "${dll} is needed, but it is neither Qt's nor MinGW's, nor a DLL Windows brings")
  endif()
endforeach()

foreach(dll IN LISTS found)
  file(REAL_PATH "${dll}" file)
  get_filename_component(name "${file}" NAME)
  file(INSTALL "${file}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
  # Debian's MinGW runtime DLLs carry their debug sections (libstdc++ 23 MB of them). Qt's DLLs stay
  # as Qt built them, and the programs keep their symbol and line tables for stack descriptions.
  foreach(dir IN LISTS kolvane_runtime_dirs)
    if(EXISTS "${dir}/${name}")
      execute_process(COMMAND "${kolvane_strip}" --strip-debug "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}"
        COMMAND_ERROR_IS_FATAL ANY)
      break()
    endif()
  endforeach()
endforeach()
