// Suvane: a webcam motion monitor.
#include "peltar_app.h"

int main(int argc, char** argv)
{
    CPeltarApp app(argc, argv);
    if (!app.InitInstance())
        return app.ExitCode();
    const int code = app.exec();
    return code != 0 ? code : app.ExitCode();
}
