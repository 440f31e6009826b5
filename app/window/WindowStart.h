#pragma once
// The window's way from built to shown, one sequence for the program, its tests and the soak, so
// none of them starts it differently from the others. GUI thread only.

#include <QString>

class TForm1;

// Takes a built, hidden window to shown: its data prepared (the file given to open, the first-start
// choice in the user's own folder, the question about a stale converted file; DataStart::prepare),
// then loaded (FormCreate, with the progress window of a long load), a failure of either shown in
// the error box before the window, which then opens with what was loaded, then the note about a
// converted file kept aside. file: the data file named on the command line, empty for none.
// usersOwnFolder: the form's data folder is the user's own (DataService::isUsersOwnDataDir).
// Returns false when the user cancelled the long load: the window stays hidden, nothing was written,
// and the program is to end.
bool showAtStart(TForm1& form, const QString& file = QString(), bool usersOwnFolder = false);
