// A test double of the engine's side of zeltaplat8: a clock and a counter seed that the test
// sets, allocations that fail on demand, and a count of what is still allocated.
#ifndef ZP_TEST_DOUBLE_H
#define ZP_TEST_DOUBLE_H

#include <cstdint>

namespace zptest {

// Back to a clean state: clock 0, seed 0, no failures planned, counters 0.
void reset();

void setClock(uint32_t ms);
void advanceClock(uint32_t ms);
uint32_t clock();

// zpCounterSeed returns this value.
void setCounterSeed(int32_t seed);

// The n-th allocation from now (zpAllocBlock and zpMsgAlloc counted together, 1 = the next one)
// fails; 0 plans no failure. With `andAfter` every later one fails too.
void failAllocation(int n, bool andAfter = false);
// Allocation calls since the last reset, and blocks and bodies not yet freed.
long allocationCalls();
long liveBlocks();
long liveBodies();

}  // namespace zptest

#endif
