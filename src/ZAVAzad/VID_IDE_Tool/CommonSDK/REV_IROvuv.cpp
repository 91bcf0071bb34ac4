/*
 * Wraps a pthread read/write lock held behind a pointer: readers share it, a writer has it alone.
 * The lock calls return the pthread result, 0 on success.
 */
#include "raz/REV_IROvuv.h"

REV_IROvuvImpl::REV_IROvuvImpl() { pthread_rwlock_init(&m_lock, nullptr); }

REV_IROvuvImpl::~REV_IROvuvImpl() { pthread_rwlock_destroy(&m_lock); }

REV_IROvuv::REV_IROvuv() : m_pLock(new REV_IROvuvImpl()) {}

REV_IROvuv::~REV_IROvuv() { delete m_pLock; }

int REV_IROvuv::ReadLock() { return pthread_rwlock_rdlock(&m_pLock->m_lock); }

int REV_IROvuv::WriteLock() { return pthread_rwlock_wrlock(&m_pLock->m_lock); }

void REV_IROvuv::ReadUnLock() { pthread_rwlock_unlock(&m_pLock->m_lock); }

void REV_IROvuv::WriteUnLock() { pthread_rwlock_unlock(&m_pLock->m_lock); }
