#include "tests/support/Authenticode.h"

#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <stdexcept>
#include <vector>

#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "tests/support/TestSupport.h"

namespace vantreltest {

namespace {

struct CertificateTraits {
    using Type = PCCERT_CONTEXT;
    static Type Empty() { return nullptr; }
    static void Close(Type certificate) { CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = vantrel::UniqueHandle<CertificateTraits>;

std::wstring SubjectOf(PCCERT_CONTEXT certificate) {
    CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, subject, flags, nullptr, 0);
    std::wstring text(length, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, subject, flags, text.data(), length);
    text.resize(length > 0 ? length - 1 : 0);
    return text;
}

}  // namespace

AuthenticodeResult VerifyAuthenticode(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    AuthenticodeResult result{WinVerifyTrust(nullptr, &action, &data), L""};
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        const CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert)
            result.signer = SubjectOf(signer->pasCertChain[0].pCert);
    }
    // The state is released on every path, whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return result;
}

std::wstring CertificateSubject(const std::wstring& path) {
    const std::string bytes = ReadBytes(path);
    std::vector<BYTE> der(bytes.begin(), bytes.end());
    DWORD length = 0;
    if (CryptStringToBinaryA(bytes.data(), static_cast<DWORD>(bytes.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr)) {
        der.resize(length);
        CryptStringToBinaryA(bytes.data(), static_cast<DWORD>(bytes.size()),
                             CRYPT_STRING_BASE64HEADER, der.data(), &length, nullptr, nullptr);
        der.resize(length);
    }
    const UniqueCertificate certificate(CertCreateCertificateContext(
        X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!certificate)
        throw std::runtime_error("cannot read the certificate " + vantrel::WideToUtf8(path));
    return SubjectOf(certificate.get());
}

}  // namespace vantreltest
