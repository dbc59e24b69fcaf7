/*
 * Wraps one pthread key; m_ready guards each use, so a key that could not be created is neither
 * read, set nor deleted.
 */
#include <pthread.h>

#include "platform/os/ThreadKey.h"

namespace ThreadLib {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long), "a key fits the member");

CThreadKey::CThreadKey(AtExit atExit) : m_atExit(atExit) {
    pthread_key_t key;
    // At thread exit the system calls atExit only for a value that is not null.
    m_ready = pthread_key_create(&key, m_atExit) == 0;
    if (m_ready) m_key = key;
}

CThreadKey::~CThreadKey() {
    if (m_ready) pthread_key_delete(static_cast<pthread_key_t>(m_key));
}

void* CThreadKey::Get() const {
    return m_ready ? pthread_getspecific(static_cast<pthread_key_t>(m_key)) : nullptr;
}

bool CThreadKey::Set(void* value) {
    return m_ready && pthread_setspecific(static_cast<pthread_key_t>(m_key), value) == 0;
}

}  // namespace ThreadLib
