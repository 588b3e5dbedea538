// The first open of a process asks whether the transliteration library
// exists.  When that open runs out of memory (inside the library's load or
// anywhere else), the answer must not stick: the next open, with memory
// back, finds the library.  Each case runs in a child process of its own,
// which has opened nothing yet.  This program's engine loads the test
// library; its allocator is the counting one of alloc_interposer.cpp.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "alloc_interposer.h"
#include "generic_iconv.h"

namespace {

void *const open_failed = reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));

TEST(TranslitProbe, AnOpenOutOfMemoryDoesNotHideTheLibraryFromLaterOpens)
{
    for (long k = 1;; ++k) {
        ASSERT_LT(k, 10000) << "the open never succeeded";
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            arm(k);
            void *cd = _icv_open();
            const bool reached = allocation_count() >= k;
            disarm();
            if (cd != open_failed)
                _icv_close(cd);
            cd = _icv_open();
            if (cd == open_failed)
                _exit(2);
            const bool found = static_cast<conv_state *>(cd)->translit_func != nullptr;
            _icv_close(cd);
            _exit(!found ? 3 : reached ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << k << ": the child died";
        const int code = WEXITSTATUS(status);
        if (code == 0)
            break;  // every allocation of the first open has had its turn
        ASSERT_NE(code, 2) << "allocation " << k << " failed: the next open failed too";
        ASSERT_NE(code, 3) << "allocation " << k << " of the first open failed: the next open has no library";
    }
}

}  // namespace
