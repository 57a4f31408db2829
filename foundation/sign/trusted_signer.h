// The trust queries behind the signer helper: the file's own signature as Windows judges it, the
// system catalog that lists the file's hash, and the subject name of whoever signed either.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

// 1 when Windows trusts the file's own signature or a trusted catalog lists its hash (the signer's
// name, possibly empty, into the 260-unit `out`: at most 258 characters), else 0.
int QueryTrustedSigner(const char16_t* path, char16_t* out);
// 1 when Windows trusts the file's own signature or a catalog lists its hash, else 0.
int IsFileSignedOrCatalogued(const char16_t* path);
// WinVerifyTrust's answer for the file's embedded signature (only 0 means trusted), or -1 when
// the certificate table is damaged or the call failed.
win::LONG VerifyEmbeddedSignature(const char16_t* path);
// The catalog hash of the file: true with `*hash` (freed with LocalFree) of `*length` bytes.
bool CalcCatalogHash(const char16_t* path, win::DWORD* length, win::BYTE** hash);
// The subject name of the first signer of a signed file or catalog into the 260-unit `subject`
// (a longer name is cut). S_OK or E_FAIL.
win::HRESULT ReadSignerCertificate(const char16_t* path, char16_t* subject);
// Nonzero when the process-wide catalog administrator context is held; a failure is tried again
// at the next call.
int AcquireCatalogAdminContext();
// Test hook: drops the held context (it is not released), so that the next call acquires anew.
void ForgetCatalogAdminContext();
