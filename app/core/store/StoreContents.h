#pragma once
// What a data file holds once read, and what the converted file is written from: the IDs, their
// names and their rows of cells, in the file's encoding. A reader fills one as it goes; also after a
// failure it holds what was read before it, with a name and a row for every ID.

#include "store/DistTable.h"

#include <QStringList>

namespace store_internal {

struct StoreContents
{
    QStringList keys;
    QStringList names; // names[i]: the name of keys[i]
    DistTable table;   // table.cell(a, b): the distance from keys[a] to keys[b] as text
    bool utf8 = false; // read as UTF-8, else as Windows-1251
};

} // namespace store_internal
