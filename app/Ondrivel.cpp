#include "app/Ondrivel.h"

#include <QFileInfo>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

QString ApplicationErrorText(const std::exception &e)
{
    // The kind of error: the exception's class name, without its namespace.
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    QString kind = QString::fromUtf8(status == 0 && demangled ? demangled.get() : typeid(e).name());
    kind = kind.mid(kind.lastIndexOf(u':') + 1);
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QStringLiteral("Exception %1 dans le module %2.\n%3")
        .arg(kind, module, platform::Application::withFullStop(QString::fromUtf8(e.what())));
}

int RunOndrivel(platform::Application &application, const Services &services)
{
    application.setDialogs(&services.dialogs);
    std::unique_ptr<TFormReadAudio> window;
    try {
        window = std::make_unique<TFormReadAudio>(services);
    } catch (const std::exception &e) {
        services.dialogs.errorBox(ApplicationErrorText(e), QStringLiteral("Erreur d'application"));
        return 1;
    }
    application.exec();
    window.reset(); // FormDestroy, then the controls (a player still there closes its device)
    return 0;
}
