// Ondrivel: the program's entry.
#include "app/Ondrivel.h"
#include "audio/Engine.h"

int main(int argc, char **argv)
{
    platform::Application application(argc, argv);
    audio::Engine engine;
    platform::QtDialogs dialogs;
    return RunOndrivel(application, Services{engine, engine, dialogs});
}
