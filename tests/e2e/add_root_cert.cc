// Adds a DER certificate file to the machine's Root store, as an
// administrator trusting a CA would:
//   kuvo_add_root_cert.exe FILE.der
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>

#include <vector>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 2) return 2;
  FILE* file = _wfopen(argv[1], L"rb");
  if (file == nullptr) return 3;
  std::vector<unsigned char> der;
  unsigned char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) der.insert(der.end(), chunk, chunk + got);
  (void)fclose(file);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                   L"Root");
  if (store == nullptr) return 4;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);  // writes it to the registry
  return added ? 0 : 5;
}
