#include "WindowStart.h"

#include "Application.h"
#include "DataStart.h"
#include "Unit1.h"

bool showAtStart(TForm1& form, const QString& file, bool usersOwnFolder)
{
    try {
        // The user's own folder without data leads to a choice of data instead of an error box; leaving
        // that choice opens the empty window without a load.
        bool load = true;
        Application::runGuarded([&] { load = DataStart::prepare(form.data(), file, usersOwnFolder); });
        if (load) Application::runGuarded([&] { form.FormCreate(&form); });
        DataStart::afterLoad(form.data());
    } catch (const LoadCancelled&) {
        return false;
    }
    form.show();
    return true;
}
