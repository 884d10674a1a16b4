#pragma once
// Stand-ins for what keeps a machine awake, on a private bus: the desktop
// portal's Inhibit (its inhibitions are request objects, closed to release
// them) and logind's Inhibit (its locks are file descriptors, released when
// the last copy is closed). Both can hold their answers back, to be sent
// when the test says.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace desktoptest {

class HeldAnswers : public QDBusVirtualObject {
public:
    // Answers are held from now on, until answerHeld().
    bool holdAnswers = false;
    void answerHeld();

    QString introspect(const QString &) const override { return {}; }

protected:
    explicit HeldAnswers(QDBusConnection bus)
        : bus_(std::move(bus))
    {
    }
    void answer(const QDBusMessage &reply);
    QDBusConnection bus_;

private:
    QList<QDBusMessage> held_;
};

class FakePortal : public HeldAnswers {
public:
    enum class Kind {
        Grants,  // inhibits and hands out a request object
        Lacks,   // runs without the Inhibit interface, as some backends do
        Refuses, // answers Inhibit with the portal's failure
    };
    struct Inhibition {
        QString window;
        uint flags = 0;
        QVariantMap options;
        QString handle; // empty when refused
        bool closed = false;
    };

    // Takes the portal's name and path on `bus`.
    explicit FakePortal(QDBusConnection bus, Kind kind = Kind::Grants);
    ~FakePortal() override;

    Kind kind;
    QList<Inhibition> inhibitions; // every Inhibit asked, in order
    // The inhibitions granted and not yet closed.
    int live() const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
};

class FakeLogind : public HeldAnswers {
public:
    struct Lock {
        QString what, who, why, mode;
        int readEnd = -1; // of a pipe whose write end went to the caller
    };

    explicit FakeLogind(QDBusConnection bus);
    ~FakeLogind() override;

    QList<Lock> locks; // every Inhibit asked, in order
    // The locks whose descriptor someone still holds.
    int live() const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
};

} // namespace desktoptest
