/* What an extension library sees of the engine: the record its function fills, the query it is
   handed, the three accessors it can ask the query for, and the status codes they answer. Plain
   C, so that extension libraries written in C include it as it is. */
#ifndef BULWARK_ENGINE_EXTENSION_ABI_H
#define BULWARK_ENGINE_EXTENSION_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record an extension function fills. */
typedef struct ExtensionResult {
  int32_t decided; /* 0: no decision; otherwise returned as the rule handler's result */
  int32_t verdict; /* the event's verdict when decided is non-zero */
  int32_t flags;   /* bit 0: log the decision */
} ExtensionResult;

/* Selectors of the query function. */
enum {
  EXT_SELECT_PROCESS = 0,
  EXT_SELECT_EVENT = 1,
  EXT_SELECT_RESULT = 2
};

/* Status codes of every query and accessor operation. */
enum {
  EXT_OK = 0,
  EXT_UNSUPPORTED = 1,
  EXT_NOT_AVAILABLE = 2,
  EXT_BUFFER_TOO_SMALL = 3,
  EXT_NOT_PRODUCED = 4,
  EXT_NO_MARKED_ANCESTOR = 5,
  EXT_WRONG_EVENT_TYPE = 6,
  EXT_BAD_TAG = 7,
  EXT_BAD_POINTER = 8,
  EXT_BAD_INDEX = 9,
  EXT_EMPTY_SLOT = 10,
  EXT_BAD_SIZE = 11,
  EXT_ZERO_VALUE = 12,
  EXT_NOT_READABLE = 13,
  EXT_ALREADY_ANSWERED = 14,
  EXT_NO_USER_CHOICE = 15,
  EXT_NO_CHOICE_STORE = 16,
  EXT_BAD_CHOICE = 17
};

/* The context tag that every operation checks. */
#define EXT_CONTEXT_TAG 32u

/* Get operations: `buffer` of `size` bytes; `*written` (required) the bytes written; `*needed`
   (optional) the bytes the value takes, set first. Texts are UTF-16 with their NUL. */
typedef int (*ExtensionGetProcessFn)(void* context, int32_t index, int32_t property, void* buffer,
                                     uint32_t size, uint32_t* written, uint32_t* needed);
typedef int (*ExtensionGetFn)(void* context, int32_t code, void* buffer, uint32_t size, uint32_t* written,
                              uint32_t* needed);
typedef int (*ExtensionSetFn)(void* context, int32_t code, const void* value, uint32_t size);

/* The event's objects: index 0 and 1 the object, 2 the subject process, 3 to 5 its ancestors. */
typedef struct ExtensionProcessAccessor {
  void* context;
  ExtensionGetProcessFn get;
} ExtensionProcessAccessor;

/* The event's fields. */
typedef struct ExtensionEventAccessor {
  void* context;
  ExtensionGetFn get;
} ExtensionEventAccessor;

/* The decision in progress. */
typedef struct ExtensionResultAccessor {
  void* context;
  ExtensionGetFn get;
  ExtensionSetFn set;
} ExtensionResultAccessor;

/* Asks for an accessor: `*accessor` must be null and receives it (valid during the call only). */
typedef int (*ExtensionQueryFn)(void* context, int32_t selector, void** accessor);

typedef struct ExtensionQuery {
  ExtensionQueryFn query;
  void* context;
} ExtensionQuery;

/* The library's exports. */
typedef int (*ExtensionFunctionFn)(ExtensionQuery* query, ExtensionResult* result);
typedef int (*UserPluginLoadFn)(void* host_table);
typedef int (*InitDriverInterfaceFn)(void* driver_manager);
typedef int (*UserPluginUnLoadFn)(void);

#ifdef __cplusplus
}
#endif

#endif
