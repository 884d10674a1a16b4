#pragma once
// Modal message boxes as the window uses them. The product shows Qt message
// boxes (their nested event loop keeps timers ticking); tests put a recording
// implementation in their place.
#include <QString>

namespace platform {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Message dialog of the error kind: caption "Erreur", error icon, one
    // button "OK".
    virtual void messageDlgError(const QString &text) = 0;
    // Plain message box with one OK button.
    virtual void showMessage(const QString &text, const QString &caption) = 0;
    // Error box: error icon, one OK button.
    virtual void errorBox(const QString &text, const QString &caption) = 0;
};

class QtDialogs : public Dialogs {
public:
    void messageDlgError(const QString &text) override;
    void showMessage(const QString &text, const QString &caption) override;
    void errorBox(const QString &text, const QString &caption) override;
};

} // namespace platform
