#pragma once
// Marks a step of the loader engine (or a socket handler's message box) as running
// for as long as the scope lives. Qt delivers timer ticks inside message
// processing and message boxes; a tick that finds the mark set does nothing, so no
// step runs again before the running one has finished.
class LoaderBusyScope {
public:
    explicit LoaderBusyScope(int& busy) : busy_(busy) { ++busy_; }
    ~LoaderBusyScope() { --busy_; }
    LoaderBusyScope(const LoaderBusyScope&) = delete;
    LoaderBusyScope& operator=(const LoaderBusyScope&) = delete;

private:
    int& busy_;
};
