// lockprobe's settings: options first, then the environment, then the ini file, then the
// library's defaults.
#ifndef LOCKPROBE_PROBE_SETTINGS_H
#define LOCKPROBE_PROBE_SETTINGS_H

#include "zeltaplat8.h"

constexpr int kUserIdBytes = 80;
constexpr int kLockMgrNameBytes = 48;
constexpr int kTempDirBytes = 223;
constexpr int kTransportNameBytes = 12;

void printUsage();

// 0 when every argument was taken; 1 after the usage text has been printed.
int parseOptions(int argc, char** argv, int* count, int* packetSize,
                 char (&userId)[kUserIdBytes], char (&lockMgrName)[kLockMgrNameBytes],
                 char (&tempDir)[kTempDirBytes], ZpTransport* transport,
                 char (&transportName)[kTransportNameBytes]);

// Fills what the options left empty: user id, environment, ini file, defaults, the trailing
// backslash of the directory and the transport.
void completeSettings(char (&userId)[kUserIdBytes], char (&lockMgrName)[kLockMgrNameBytes],
                      char (&tempDir)[kTempDirBytes], ZpTransport* transport,
                      char (&transportName)[kTransportNameBytes]);

#endif
