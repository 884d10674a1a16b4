#pragma once
// The busy pointer (Qt::BusyCursor: an arrow with a spinner) over the
// program's windows while work the user asked for goes on out of sight,
// such as the folders handed over or dropped being listed; the window keeps
// answering meanwhile, so the arrow stays usable. It is an override of the
// application's: while it is set every control shows it, and once it goes
// each shows its own pointer again. Set once however often busy is said,
// taken back exactly once, and on destruction. UI thread.
namespace platform {

class BusyPointer {
public:
    BusyPointer() = default;
    ~BusyPointer();
    BusyPointer(const BusyPointer &) = delete;
    BusyPointer &operator=(const BusyPointer &) = delete;

    void setBusy(bool busy);
    bool busy() const { return busy_; }

private:
    bool busy_ = false;
};

} // namespace platform
