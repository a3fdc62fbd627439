// Names and files read from a protected drive: encoded names decode only to
// plain names that stay in their folder and encode back to a name that
// decodes the same; cipher text under the drive's keys either decrypts to
// something that encrypts and decrypts back, or is refused, and a refused
// export leaves no file.
//
// Input: the whole text is tried as an encoded path, as a stored credential
// and as a content-cipher file; the text also goes through both ciphers
// forward and back.
#include "FuzzSupport.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";
const std::string kPassword = "drive pass";

void checkDecodedName(const std::string& encoded) {
    KTSecurity& security = KTSecurity::sharedInstance();
    auto decoded = security.pathFromBase64String(encoded);
    if (!decoded) return;
    const fs::path folder = "/media/user/Drive/Stratoharbor/Picasa";
    FUZZ_CHECK(fuzzIsInside(folder / *decoded, folder), "'" + encoded + "' decodes to '" + *decoded + "'");
    std::size_t start = 0;
    while (true) {
        auto slash = decoded->find('/', start);
        const std::string part = decoded->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool plain = !part.empty() && part != "." && part != "..";
        for (unsigned char c : part)
            if (c == '\\' || c < 0x20 || c == 0x7f) plain = false;
        FUZZ_CHECK(plain, "'" + encoded + "' decodes to the component '" + part + "'");
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    auto again = security.pathToBase64String(*decoded);
    FUZZ_CHECK(again.has_value(), "'" + *decoded + "' does not encode");
    FUZZ_CHECK(security.pathFromBase64String(*again) == decoded, "'" + *decoded + "' does not encode back");
}

void checkCiphers(const std::string& text) {
    KTSecurity& security = KTSecurity::sharedInstance();
    const Crypto::Bytes bytes = Crypto::toBytes(text);

    // Cipher text from a drive: refused, or its plain text goes round.
    if (auto plain = security.decryptedDataV2(bytes, std::nullopt, kCEK, 128, 1)) {
        auto cipher = security.encryptedDataV2(*plain, std::nullopt, kCEK, 128, 1);
        FUZZ_CHECK(cipher.has_value(), "decrypted content does not encrypt again");
        FUZZ_CHECK(security.decryptedDataV2(*cipher, std::nullopt, kCEK, 128, 1) == plain,
                   "decrypted content does not go round");
    }
    // Plain text: the content cipher gives it back.
    auto cipher = security.encryptedDataV2(bytes, std::nullopt, kCEK, 128, 1);
    FUZZ_CHECK(cipher.has_value() && cipher->size() == 16 * (bytes.size() / 16 + 1), "the content cipher fails");
    FUZZ_CHECK(security.decryptedDataV2(*cipher, std::nullopt, kCEK, 128, 1) == bytes,
               "the content cipher does not give the text back");

    // A stored credential: refused or read; a credential goes round.
    (void)security.decryptedCredential(text, kPassword);
    if (auto stored = security.encryptedCredential(text, kPassword))
        FUZZ_CHECK(security.decryptedCredential(*stored, kPassword) == text, "a credential does not go round");
}

void checkFileExport(const std::string& text) {
    const fs::path folder = fuzzScratch() / "export";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const fs::path source = folder / "item.bin";
    {
        std::ofstream out(source, std::ios::binary);
        out << text;
    }
    const fs::path destination = folder / "out" / "index.htm";
    fs::create_directories(destination.parent_path());
    const bool exported = KTSecurity::sharedInstance().decryptFileV2(source, destination, std::nullopt, kCEK, 128);
    if (!exported) {
        FUZZ_CHECK(!fs::exists(destination), "a refused export left a file");
        FUZZ_CHECK(fuzzListing(folder / "out").empty(), "a refused export left " + fuzzListing(folder / "out"));
        return;
    }
    std::ifstream in(destination, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(page.compare(0, 3, "\xEF\xBB\xBF") == 0, "an exported index page lacks its byte-order mark");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);
    checkDecodedName(text);
    checkCiphers(text);
    checkFileExport(text);
    return 0;
}
