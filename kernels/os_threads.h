// The operating system's threads for work split across independent outputs:
// std::thread where the C++ library has one, and Win32's own threads where GCC
// for Windows was built without a thread layer (mingw-w64's win32 threads
// model, which the Windows modules are built with), so that they run on
// threads too.
#pragma once

#include <functional>
#include <memory>

namespace kelvara {

// The processors this process may run on; at least 1.
int hardwareThreads();

// Threads that each run task(index) and are joined by joinAll or at the end of
// the group's life. The task must not throw: it catches what it meets and
// hands it to the thread that joins.
class ThreadGroup {
public:
    explicit ThreadGroup(std::function<void(int)> task);
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts a thread running task(index); false when the system would not.
    bool start(int index);
    void joinAll();

private:
    struct Threads;
    std::function<void(int)> task_;
    std::unique_ptr<Threads> threads_;
};

}  // namespace kelvara
