// Keeps the MATLAB modules loadable on glibc 2.17 and later (the glibc of the
// oldest Linux distributions MATLAB supported in recent years), although they
// are linked against a newer one. The link (linux/CMakeLists.txt) sends every
// reference to the names below, from our code and from the static C++ runtime,
// to their __wrap_ forms here (ld --wrap):
//  - the thread functions, GLIBC_2.34 since they moved into libc: called at
//    their first version, GLIBC_2.2.5, which libpthread.so.0 defines before
//    2.34 and libc.so.6 keeps after;
//  - __libc_single_threaded (2.32): always "maybe threaded", so the runtime
//    takes the atomic paths, right in any process.
#include <pthread.h>

extern "C" {

int kelvaraPthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                         void* argument);
int kelvaraPthreadJoin(pthread_t thread, void** result);
int kelvaraPthreadDetach(pthread_t thread);
int kelvaraPthreadOnce(pthread_once_t* once, void (*run)());
int kelvaraPthreadKeyCreate(pthread_key_t* key, void (*destroy)(void*));
__asm__(".symver kelvaraPthreadCreate, pthread_create@GLIBC_2.2.5");
__asm__(".symver kelvaraPthreadJoin, pthread_join@GLIBC_2.2.5");
__asm__(".symver kelvaraPthreadDetach, pthread_detach@GLIBC_2.2.5");
__asm__(".symver kelvaraPthreadOnce, pthread_once@GLIBC_2.2.5");
__asm__(".symver kelvaraPthreadKeyCreate, __pthread_key_create@GLIBC_2.2.5");

#define KELVARA_HIDDEN __attribute__((visibility("hidden")))

KELVARA_HIDDEN int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                         void* (*start)(void*), void* argument) {
    return kelvaraPthreadCreate(thread, attributes, start, argument);
}

KELVARA_HIDDEN int __wrap_pthread_join(pthread_t thread, void** result) {
    return kelvaraPthreadJoin(thread, result);
}

KELVARA_HIDDEN int __wrap_pthread_detach(pthread_t thread) {
    return kelvaraPthreadDetach(thread);
}

KELVARA_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*run)()) {
    return kelvaraPthreadOnce(once, run);
}

KELVARA_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
    return kelvaraPthreadKeyCreate(key, destroy);
}

KELVARA_HIDDEN char __wrap___libc_single_threaded = 0;

}  // extern "C"
