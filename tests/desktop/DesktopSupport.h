#pragma once
// Shared pieces of the desktop tests: a player that records what it is
// asked, a private session bus started for the tests, and a client's calls.
#include "app/desktop/PlayerControl.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace desktoptest {

class FakePlayer : public desktop::PlayerControl {
public:
    desktop::PlaybackStatus status_ = desktop::PlaybackStatus::Stopped;
    desktop::Track track_;
    std::int64_t position_ = 0;
    int volume_ = 1;
    desktop::Capabilities capabilities_;
    QStringList calls;                     // in order: "play", "volume 501", ...
    std::vector<desktop::FileList> opened; // what openFiles was given

    desktop::PlaybackStatus status() const override { return status_; }
    desktop::Track track() const override { return track_; }
    std::int64_t positionMs() const override { return position_; }
    int volume() const override { return volume_; }
    desktop::Capabilities capabilities() const override { return capabilities_; }

    // Runs inside each request, as the window's handler would.
    std::function<void()> whileActing;

    void setVolume(int volume) override { record(QStringLiteral("volume %1").arg(volume)); }
    void play() override { record(QStringLiteral("play")); }
    void pause() override { record(QStringLiteral("pause")); }
    void playPause() override { record(QStringLiteral("playPause")); }
    void next() override { record(QStringLiteral("next")); }
    void previous() override { record(QStringLiteral("previous")); }
    void stop() override { record(QStringLiteral("stop")); }
    void openFiles(const desktop::FileList &files) override
    {
        opened.push_back(files);
        record(QStringLiteral("openFiles"));
    }
    void raise() override { record(QStringLiteral("raise")); }
    void quit() override { record(QStringLiteral("quit")); }

    void changed() { notifyChanged(); }
    void seeked() { notifySeeked(); }

private:
    void record(const QString &call)
    {
        calls << call;
        if (whileActing)
            whileActing();
    }
};

// A session bus of the tests' own (dbus-daemon), running while the object
// lives; connections to it are made under names of their own.
class PrivateBus {
public:
    // Fails the test when dbus-daemon cannot be started. With `listen`, the
    // bus listens there and that is its address.
    explicit PrivateBus(const QString &listen = {});
    ~PrivateBus();
    // The daemon killed, and, `after` later, another one started at the
    // same address (a listen address was given).
    void restart(int afterMs = 0);
    QString address() const { return address_; }
    // A new connection; disconnectAll() ends every one made so far.
    QDBusConnection connect();
    void disconnectAll();

private:
    void start();

    QProcess daemon_;
    QString listen_;
    QString address_;
    QStringList connections_;
};

// One private bus shared by the tests of a suite.
class PrivateBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus_.reset(); }
    void TearDown() override { bus_->disconnectAll(); }

    QDBusConnection connect() { return bus_->connect(); }
    static QString address() { return bus_->address(); }

private:
    static inline std::unique_ptr<PrivateBus> bus_;
};

// A client's view of a bus object, calls waiting for the answer while the
// events go on (the object may live in this very process).
struct Client {
    QDBusConnection bus;
    QString service;
    QString path;

    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {}) const;
    QVariant get(const QString &interface, const QString &property) const;
    QDBusMessage set(const QString &interface, const QString &property, const QVariant &value) const;
};

// The signals a client receives from a bus object.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> messages;
    // The properties each PropertiesChanged named, with their values.
    QList<QVariantMap> changes() const;
public slots:
    void add(const QDBusMessage &m) { messages << m; }
};

// Runs the event loop briefly, so that what was put off happens.
void settle();

// A folder of the test's own, removed with everything in it (names that
// are not UTF-8 included); `path` is its real path.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    QByteArray path;
};

// Creates an empty file, its folders too; the name is bytes, UTF-8 or not
// (Qt's own file names would pass through UTF-8).
bool touch(const QByteArray &path);

} // namespace desktoptest
