// Runs a piece of work on a thread with a small stack, as a host's worker
// thread has (a test's main thread has 8 MB): code that recurses once per level
// of some input's nesting then fails at once, not only on huge inputs.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace velmar::test
{
// False when the thread could not be started; the work has run when it returns true.
inline bool runOnSmallStack (const std::function<void()>& work, std::size_t stackBytes = 256 * 1024)
{
    pthread_attr_t attributes;
    if (pthread_attr_init (&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize (&attributes, stackBytes) == 0
                         && pthread_create (
                                &thread, &attributes,
                                [] (void* w) -> void* {
                                    (*static_cast<const std::function<void()>*> (w)) ();
                                    return nullptr;
                                },
                                const_cast<std::function<void()>*> (&work))
                                == 0;
    pthread_attr_destroy (&attributes);
    return started && pthread_join (thread, nullptr) == 0;
}
} // namespace velmar::test
