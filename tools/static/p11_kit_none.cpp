// The p11-kit functions GnuTLS calls, for the fully static programs, which
// reach no PKCS#11 module: Debian ships p11-kit only as a shared library, and
// the programs take their trust roots from their own copy (feed/trust_roots),
// never from a token. Module loading reports that none is configured (an
// empty list); every other entry point fails the way p11-kit fails for an
// object it cannot create or find, so any PKCS#11 request ends in GnuTLS's
// ordinary error. The declarations come from p11-kit's own headers, so the
// compiler checks each signature against the library's.
#include <p11-kit/p11-kit.h>
#include <p11-kit/pin.h>
#include <p11-kit/uri.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* unavailable = "PKCS#11 modules are not available in this static build";

}  // namespace

CK_FUNCTION_LIST** p11_kit_modules_load(const char*, int) {
    // An empty list, which the caller frees with free().
    return static_cast<CK_FUNCTION_LIST**>(std::calloc(1, sizeof(CK_FUNCTION_LIST*)));
}
CK_FUNCTION_LIST* p11_kit_module_load(const char*, int) { return nullptr; }
CK_RV p11_kit_module_finalize(CK_FUNCTION_LIST*) { return CKR_GENERAL_ERROR; }
void p11_kit_module_release(CK_FUNCTION_LIST*) {}
char* p11_kit_module_get_name(CK_FUNCTION_LIST*) { return nullptr; }
int p11_kit_module_get_flags(CK_FUNCTION_LIST*) { return 0; }
char* p11_kit_config_option(CK_FUNCTION_LIST*, const char*) { return nullptr; }
const char* p11_kit_message() { return unavailable; }
const char* p11_kit_strerror(CK_RV) { return unavailable; }

// PKCS#11 texts are padded with spaces to a fixed width; these two are used
// on such fields and do what p11-kit does with them.
size_t p11_kit_space_strlen(const unsigned char* string, size_t max_length) {
    size_t length = max_length;
    while (length > 0 && string[length - 1] == ' ') --length;
    return length;
}
char* p11_kit_space_strdup(const unsigned char* string, size_t max_length) {
    const size_t length = p11_kit_space_strlen(string, max_length);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, string, length);
    copy[length] = '\0';
    return copy;
}

P11KitPin* p11_kit_pin_new_for_string(const char*) { return nullptr; }
void p11_kit_pin_unref(P11KitPin*) {}
const unsigned char* p11_kit_pin_get_value(P11KitPin*, size_t* length) {
    if (length != nullptr) *length = 0;
    return nullptr;
}
size_t p11_kit_pin_get_length(P11KitPin*) { return 0; }
int p11_kit_pin_register_callback(const char*, p11_kit_pin_callback, void*, p11_kit_pin_destroy_func) {
    return -1;
}
void p11_kit_pin_unregister_callback(const char*, p11_kit_pin_callback, void*) {}
P11KitPin* p11_kit_pin_request(const char*, P11KitUri*, const char*, P11KitPinFlags) { return nullptr; }
P11KitPin* p11_kit_pin_file_callback(const char*, P11KitUri*, const char*, P11KitPinFlags, void*) {
    return nullptr;
}

// No URI object is ever made (p11_kit_uri_new fails as on running out of
// memory), so the calls on one only answer "nothing".
P11KitUri* p11_kit_uri_new() { return nullptr; }
void p11_kit_uri_free(P11KitUri*) {}
int p11_kit_uri_parse(const char*, P11KitUriType, P11KitUri*) { return P11_KIT_URI_UNEXPECTED; }
int p11_kit_uri_format(P11KitUri*, P11KitUriType, char** string) {
    if (string != nullptr) *string = nullptr;
    return P11_KIT_URI_UNEXPECTED;
}
CK_ATTRIBUTE_PTR p11_kit_uri_get_attribute(P11KitUri*, CK_ATTRIBUTE_TYPE) { return nullptr; }
CK_ATTRIBUTE_PTR p11_kit_uri_get_attributes(P11KitUri*, CK_ULONG* n_attrs) {
    if (n_attrs != nullptr) *n_attrs = 0;
    return nullptr;
}
int p11_kit_uri_set_attribute(P11KitUri*, CK_ATTRIBUTE_PTR) { return P11_KIT_URI_UNEXPECTED; }
CK_INFO_PTR p11_kit_uri_get_module_info(P11KitUri*) { return nullptr; }
CK_TOKEN_INFO_PTR p11_kit_uri_get_token_info(P11KitUri*) { return nullptr; }
const char* p11_kit_uri_get_pin_source(const P11KitUri*) { return nullptr; }
const char* p11_kit_uri_get_pin_value(const P11KitUri*) { return nullptr; }
int p11_kit_uri_match_module_info(const P11KitUri*, const CK_INFO*) { return 0; }
int p11_kit_uri_match_token_info(const P11KitUri*, const CK_TOKEN_INFO*) { return 0; }
