/* The operations of the platform library zeltaplat8 that lockhost and lockprobe call.
 * The ordinal of each export is given beside it. */
#ifndef ZELTAPLAT8_H
#define ZELTAPLAT8_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZP_API __attribute__((visibility("default")))
#else
#define ZP_API
#endif

typedef struct ZpTransport_* ZpTransport; /* 0: no such transport */
typedef struct ZpLink_* ZpLink;
typedef struct ZpIni_* ZpIni;

/* zpAllocBlock modes */
enum { ZP_ALLOC_ZEROED = 2, ZP_ALLOC_STRDUP = 3 };

/* zp_lmcWaitMsg results */
enum {
  ZP_WAIT_MESSAGE = 0,
  ZP_WAIT_NONE = 1,
  ZP_WAIT_FATAL = 2,
  ZP_WAIT_LOST = 5,
  ZP_WAIT_BADTYPE = 8
};

/* zp_lmcListen result when another lock manager holds the name */
enum { ZP_LISTEN_TAKEN = 10 };
/* zpReply results besides 0 */
enum { ZP_REPLY_BAD_ARGUMENT = 1, ZP_REPLY_GONE = 5 };

/* zp_lmcSetup and zp_lmcListen results besides 0 and ZP_LISTEN_TAKEN */
enum {
  ZP_BAD_ARGUMENT = 1,   /* null or malformed argument, or the link is busy */
  ZP_NO_MEMORY = 3,
  ZP_SOCKET_ERROR = 4    /* the endpoint could not be opened for another reason */
};

/* zpConnect statuses besides 0 */
enum {
  ZP_CONNECT_NAME_REFUSED = 11,  /* the server listens under another lock manager name */
  ZP_CONNECT_TOO_MANY = 12,      /* the server has its most connections */
  ZP_CONNECT_NO_ANSWER = 13,     /* nothing listens there, or no answer in time */
  ZP_CONNECT_PROTOCOL = 14,      /* the answer was not understood */
  ZP_CONNECT_BAD_ARGUMENT = 15,  /* bad name or texts, or the link is busy */
  ZP_CONNECT_NO_HOST = 16        /* the host name does not resolve */
};

/* zpTransact statuses besides 0 */
enum {
  ZP_XACT_NOT_CONNECTED = 20,
  ZP_XACT_LOST = 21,             /* the connection ended; the link is disconnected */
  ZP_XACT_PROTOCOL = 22,         /* a malformed reply; the link is disconnected */
  ZP_XACT_BAD_ARGUMENT = 23,
  ZP_XACT_NO_MEMORY = 24         /* no memory for the reply; the link is disconnected */
};

ZP_API int zpStartup(void);                                                     /* 1 */
ZP_API void zpShutdown(void);                                                   /* 2 */
ZP_API void* zpAllocBlock(uint32_t size, int reserved, int mode,
                          const void* source, const char* tag);                 /* 100 */
ZP_API void zpFreeBlock(void* block, int reserved);                             /* 102 */
ZP_API int zpCompareChars(const char* a, const char* b, int n);                 /* 283 */
ZP_API ZpIni zpIniOpen(const char* path);                                       /* 400 */
ZP_API void zpIniClose(ZpIni ini);                                              /* 401 */
ZP_API char* zpIniGetString(ZpIni ini, const char* section, const char* key,
                            const char* defaultValue, char* buffer, int size);  /* 411 */
ZP_API void* zpMsgAlloc(int32_t size);                                          /* 500 */
ZP_API void zpMsgFree(void* body);                                              /* 501 */
ZP_API int zp_lmcSetup(ZpLink* link, ZpTransport transport);                    /* 510 */
ZP_API void zpLinkRelease(ZpLink link);                                         /* 511 */
ZP_API int zpConnect(const char* lockMgrName, const char* userId,
                     const char* tempDir, ZpLink link);                         /* 521 */
ZP_API void zpDisconnect(ZpLink link);                                          /* 522 */
ZP_API int zpTransact(int32_t type, const void* body, int32_t length,
                      void** replyBody, int32_t* replyLength,
                      int32_t* replyStatus, ZpLink link);                       /* 523 */
/* name is "name" or "name:port" (port 0: any free one); cell, when not null, receives the port.
 * zp_lmcWaitMsg waits waitMs milliseconds, a negative wait without limit. */
ZP_API int zp_lmcListen(const char* name, int32_t* cell, int32_t maxConnections,
                        ZpLink link);                                           /* 530 */
ZP_API int zp_lmcWaitMsg(int32_t* connId, int32_t* type, void** body,
                         int32_t* length, int32_t waitMs, ZpLink link);         /* 531 */
ZP_API int zpReply(int32_t connId, const void* body, int32_t length,
                   int32_t status, ZpLink link);                                /* 532 */
ZP_API void zpHangup(int32_t connId, ZpLink link);                              /* 533 */
ZP_API void zpConnDescribe(int32_t connId, char* text40a, char* text40b,
                           char* text42, ZpLink link);                          /* 541 */
ZP_API ZpTransport zpTransportByName(const char* name);                         /* 543 */
ZP_API const char* zpDefaultTempDir(void);                                      /* 610 */
ZP_API const char* zpDefaultLockMgrName(void);                                  /* 730 */
ZP_API const char* zpGetEnv(const char* name);                                  /* 733 */
ZP_API uint32_t zpClockMs(void);                                                /* 735 */
ZP_API int32_t zpCounterSeed(void);                                             /* 736 */

#ifdef __cplusplus
}
#endif

#endif
