// CLock is the critical section that an object with shared state owns; CAutoLock holds one for
// a scope, also when an exception leaves the scope.
#pragma once

#include "platform/win/critical_section.h"

class CLock {
 public:
  CLock() { win::InitializeCriticalSection(&cs_); }
  ~CLock() { win::DeleteCriticalSection(&cs_); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Enter() { win::EnterCriticalSection(&cs_); }
  void Leave() { win::LeaveCriticalSection(&cs_); }
  win::CRITICAL_SECTION* get() { return &cs_; }
  operator win::CRITICAL_SECTION*() { return &cs_; }

 private:
  win::CRITICAL_SECTION cs_;
};

class CAutoLock {
 public:
  explicit CAutoLock(win::CRITICAL_SECTION* cs) : cs_(cs) { win::EnterCriticalSection(cs_); }
  explicit CAutoLock(CLock& lock) : CAutoLock(lock.get()) {}
  ~CAutoLock() { win::LeaveCriticalSection(cs_); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  win::CRITICAL_SECTION* cs_;
};
