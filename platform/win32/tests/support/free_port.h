// A TCP port on 127.0.0.1 for a test's own listener.
#ifndef TEST_FREE_PORT_H
#define TEST_FREE_PORT_H

// A port that nothing listens on at the moment of the call, taken from below the kernel's
// ephemeral range; 0 when none was found.
int freeListenPort();

#endif
