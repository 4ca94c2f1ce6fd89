#include "lock_engine.h"

const MessageTableEntry messageTable[kMessageTypeCount] = {
    {nullptr, false},               // 0
    {handleOpenFiles, true},        // LMSG_OPEN_FILES
    {handleCloseFiles, true},       // LMSG_CLOSE_FILES
    {handleLock, true},             // LMSG_LOCK
    {handleFree, true},             // LMSG_FREE
    {handleSetLog, true},           // LMSG_SET_LOG
    {handleClearLog, true},         // LMSG_CLEAR_LOG
    {handleSetTimeout, true},       // LMSG_SET_TIMEOUT
    {handleRecoveryDone, true},     // LMSG_RECOVERY_DONE
    {handleRecoveryNeeded, true},   // LMSG_RECOVERY_NEEDED
    {handleLogin, false},           // LMSG_LOGIN
    {handleLogout, true},           // LMSG_LOGOUT
    {handleTerminate, false},       // LMSG_TERMINATE
    {handleKeepAlive, true},        // LMSG_KEEPALIVE
    {handleProbe, false},           // LMSG_PROBE
    {handleKillUser, false},        // LMSG_KILL_USER
    {handleStatus, false},          // LMSG_STATUS
    {nullptr, false},               // LMSG_PING: the host echoes it
    {handleLogNotify, true},        // LMSG_LOG_NOTIFY
    {handleWaitNotify, true},       // LMSG_WAIT_NOTIFY
    {handleReleaseToken, true},     // LMSG_RELEASE_TOKEN
};
