// Control of the replacement allocator in alloc_interposer.cpp, for tests
// that make allocations fail.  One thread arms it at a time.
#pragma once

#include <cstddef>

// Counts allocations from now on; the one numbered fail_at (from 1) fails
// with ENOMEM, none when fail_at is 0.  Blocks handed out are remembered
// until freed.
void arm(long fail_at);
// Stops counting; a test failure when more blocks were live than remembered.
void disarm();
// Blocks allocated since arm() and not yet freed.
std::size_t live_blocks();
// Allocations since arm().
long allocation_count();
