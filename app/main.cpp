// Kolvane: how far apart are two objects of a known set.

#include "Application.h"
#include "LibraryLifetime.h"
#include "Unit1.h"

#include <QScreen>

int main(int argc, char** argv)
{
    Application app(argc, argv);
    const double dpi = app.primaryScreen() ? app.primaryScreen()->logicalDotsPerInch() : 96.0;
    LibraryLifetime library(dpi);
    int result = 0;
    {
        TForm1 form;
        Form1 = &form;
        // A load failure is shown before the window, which then opens with what was loaded.
        Application::runGuarded([&] { form.FormCreate(&form); });
        form.show();
        result = app.exec();
        Form1 = nullptr;
    }
    return result;
}
