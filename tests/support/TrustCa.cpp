// trust-ca CERTIFICATE
// Adds a certificate (DER, or PEM with its BEGIN/END lines) to the current
// user's trusted root store of the Wine prefix, so that WinHTTP accepts a test
// server's certificate exactly as it would a real one: by chain validation.
// Exit code 0 on success; otherwise the reason is printed.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "trust-ca: %s (error %lu)\n", what, GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust-ca CERTIFICATE\n");
        return 2;
    }
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("cannot open the certificate");
    std::vector<BYTE> bytes(1 << 16);
    DWORD length = 0;
    const BOOL read =
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &length, nullptr);
    CloseHandle(file);
    if (!read)
        return Fail("cannot read the certificate");
    bytes.resize(length);

    std::vector<BYTE> der = bytes;
    DWORD derLength = 0;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    if (CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, nullptr, &derLength, nullptr,
                             nullptr)) {
        der.resize(derLength);
        if (!CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, der.data(), &derLength,
                                  nullptr, nullptr))
            return Fail("cannot decode the PEM certificate");
        der.resize(derLength);
    }

    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store)
        return Fail("cannot open the current user's Root store");
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    if (!added)
        return Fail("cannot add the certificate to the Root store");
    return 0;
}
