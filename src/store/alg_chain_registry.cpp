#include "alg_log.h"
#include "store/alg_store_internal.h"

#define ALG_LOG_TAG "alg_store"

alg_chain_node g_alg_chain_lists[ALG_CHAIN_TYPE_COUNT];
pthread_mutex_t g_alg_chain_mutex = PTHREAD_MUTEX_INITIALIZER;
