/*
 * Each method forwards to the platform call on the one owned section, which exists exactly as long
 * as the object does.
 */
#include "platform/libs/tessel/critical_section.h"

namespace utils {

CCriticalSection::CCriticalSection() { win::InitializeCriticalSection(&section_); }

CCriticalSection::~CCriticalSection() { win::DeleteCriticalSection(&section_); }

void CCriticalSection::Enter() { win::EnterCriticalSection(&section_); }

void CCriticalSection::Leave() { win::LeaveCriticalSection(&section_); }

}  // namespace utils
