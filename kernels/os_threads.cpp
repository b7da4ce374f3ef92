/*
 * Runs one callable on several operating-system threads, each given its own index, through Win32
 * calls or std::thread as the preprocessor decides. start adds a thread to the group; joinAll
 * waits for those started and empties the list, so the destructor's own call finds nothing left
 * after an explicit join.
 */
#include "kernels/os_threads.h"

#include <vector>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#if !defined(_WIN32)
#error "no thread layer: std::thread is missing and this is not Windows"
#endif
#define KELVARA_WIN32_THREADS 1
#include <windows.h>
#else
#include <thread>
#endif

namespace kelvara {

#if defined(KELVARA_WIN32_THREADS)

int hardwareThreads() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {

struct Start {
    const std::function<void(int)>* task;
    int index;
};

DWORD WINAPI runStart(LPVOID argument) {
    const Start* start = static_cast<const Start*>(argument);
    (*start->task)(start->index);
    return 0;
}

}  // namespace

struct ThreadGroup::Threads {
    std::vector<HANDLE> handles;
    std::vector<std::unique_ptr<Start>> starts;
};

bool ThreadGroup::start(int index) {
    try {
        // On the heap, so the address handed to the thread stays valid when the vector grows for
        // later starts. The record points at the group's task_, which must outlive the thread.
        threads_->starts.push_back(std::make_unique<Start>(Start{&task_, index}));
        // Room for the handle is made before the thread exists, so the push_back after
        // CreateThread cannot throw and lose a running thread.
        threads_->handles.reserve(threads_->handles.size() + 1);
    } catch (...) {
        return false;
    }
    HANDLE handle = CreateThread(nullptr, 0, runStart, threads_->starts.back().get(), 0, nullptr);
    if (handle == nullptr) return false;
    threads_->handles.push_back(handle);
    return true;
}

void ThreadGroup::joinAll() {
    for (HANDLE handle : threads_->handles) {
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }
    threads_->handles.clear();
}

#else

int hardwareThreads() {
    // May be 0 when the count is unknown.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

struct ThreadGroup::Threads {
    std::vector<std::thread> threads;
};

bool ThreadGroup::start(int index) {
    try {
        threads_->threads.emplace_back(task_, index);
        return true;
    } catch (...) {
        return false;
    }
}

void ThreadGroup::joinAll() {
    for (std::thread& thread : threads_->threads) thread.join();
    threads_->threads.clear();
}

#endif

ThreadGroup::ThreadGroup(std::function<void(int)> task)
    : task_(std::move(task)), threads_(std::make_unique<Threads>()) {}

ThreadGroup::~ThreadGroup() {
    joinAll();
}

}  // namespace kelvara
