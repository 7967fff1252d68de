// What Windows itself says of a program's Authenticode signature: the
// verdict of WinVerifyTrust with the generic verify action, and the signer's
// certificate as its provider data names it. wintrust.dll is for the tests
// alone; the programs that ship never import it.
#pragma once

#include <windows.h>

#include <string>

namespace vantreltest {

struct AuthenticodeResult {
    LONG verdict;         // 0 (ERROR_SUCCESS), or the HRESULT that refuses the file
    std::wstring signer;  // the signer certificate's subject, X.500 form; empty without one
};

// WINTRUST_ACTION_GENERIC_VERIFY_V2 without any window and without
// revocation checks (nothing serves revocation lists for the test chain).
AuthenticodeResult VerifyAuthenticode(const std::wstring& path);

// The subject of a certificate file (DER, or PEM with its BEGIN/END lines),
// in the form VerifyAuthenticode names the signer.
std::wstring CertificateSubject(const std::wstring& path);

}  // namespace vantreltest
