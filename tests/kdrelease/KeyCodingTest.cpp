// The key and signature forms: what kdrelease writes reads back, the files
// openssl writes are read, and every wrong key file is told apart. The key
// files below were written by the openssl command line.
#include "kdrelease/KeyCoding.h"
#include "kdrelease/ReleaseCrypto.h"
#include "update/auSignedInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `openssl ecparam -name prime256v1 -genkey`: SEC 1 after its parameters.
constexpr const char* Sec1Pem =
    "-----BEGIN EC PARAMETERS-----\n"
    "BggqhkjOPQMBBw==\n"
    "-----END EC PARAMETERS-----\n"
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEINDvrdq9X+d1dtuqbqfJntS0xMIhzEss/jWyxb0AZ5EKoAoGCCqGSM49\n"
    "AwEHoUQDQgAEOmemCqNWyVCmpUReJhbR2RlOap1Taq24KryeXM9mIKMpPN3/8GyX\n"
    "p8UZi7ZT5llCY9LRr8UOAuav42vxQadv0w==\n"
    "-----END EC PRIVATE KEY-----\n";
// `openssl pkey -in that -pubout -outform DER | openssl base64 -A`.
constexpr const char* Sec1PublicKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOmemCqNWyVCmpUReJhbR2RlOap1Taq24KryeXM9mIKMp"
    "PN3/8GyXp8UZi7ZT5llCY9LRr8UOAuav42vxQadv0w==";
// The same key by `openssl ec -no_public`.
constexpr const char* NoPublicPem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEINDvrdq9X+d1dtuqbqfJntS0xMIhzEss/jWyxb0AZ5EKoAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";
constexpr const char* P384Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDArIk1VR7pFbkWjrO/w\n"
    "dGn411FkARUiYZ3B0HRI++GeLzCTqPF2QxsbsQnoe4xcsdKhZANiAATENEfiDACI\n"
    "VT/1kAQQ3ImzJfBGVdyhWns+vg9QOoQV8k9YnF8rHCAdkyRRZ0OQ9zqOovrytOOH\n"
    "fDwaPhHdzVjKK6ZXUPHBnpI3HySNGNnSER21Ddn/l6BSNoMyGBMmg+4=\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* Ed25519Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEILJfowJhM3cRNfC6oJOyLgyNhyWJkyQACpFsv0B0qr/z\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* EncryptedPem =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhdf710eR3k3gICCAAw\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
constexpr const char* PublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOmemCqNWyVCmpUReJhbR2RlOap1T\n"
    "aq24KryeXM9mIKMpPN3/8GyXp8UZi7ZT5llCY9LRr8UOAuav42vxQadv0w==\n"
    "-----END PUBLIC KEY-----\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(KeyCoding, KeysReadBackOpensslKeysAreReadAndWrongFilesAreToldApart)
{
    const P256Key key = GenerateP256Key();
    ASSERT_EQ(key.d.size(), 32u);
    ASSERT_EQ(key.xy.size(), 64u);
    const std::string pem = PrivateKeyPem(key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(pem.ends_with("\n-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(pem.size(), 28u + 65 + 65 + 57 + 26) << "138 bytes of DER in lines of 64, as openssl writes them";
    P256KeyRead read = ReadPrivateKeyPem(pem);
    ASSERT_TRUE(read.key) << read.failure;
    EXPECT_EQ(read.key->d, key.d);
    EXPECT_EQ(read.key->xy, key.xy);
    EXPECT_EQ(PublisherKeyXY(PublicKeyLine(key.xy)), key.xy);
    EXPECT_TRUE(ReadPrivateKeyPem("junk before\r\n" + Replaced(pem, "\n", "\r\n") + "junk after").key)
        << "CR LF lines and text around the block, as openssl allows";

    read = ReadPrivateKeyPem(Sec1Pem);
    ASSERT_TRUE(read.key) << read.failure;
    EXPECT_EQ(PublicKeyLine(read.key->xy), Sec1PublicKey);
    const std::string rs = SignP256(*read.key, "release");
    EXPECT_TRUE(VerifyP256(*PublisherKeyXY(Sec1PublicKey), "release", rs));
    EXPECT_FALSE(VerifyP256(*PublisherKeyXY(Sec1PublicKey), "releasE", rs));

    const std::string zero(32, '\0');
    const std::string order(
        "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
        32);
    const std::vector<std::pair<std::string, std::string>> wrong = {
        {"", "the file holds no PEM key"},
        {"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n", "the file holds no PEM key"},
        {pem.substr(0, pem.size() - 10), "a PEM block of the key file is not closed"},
        {Replaced(pem, "MIGH", "MIG*"), "the key's PEM block is not base64"},
        {Replaced(pem, "MIGH", "MIGI"), "the private key is not DER (PKCS #8)"},
        {NoPublicPem, "the key file holds no public key"},
        {P384Pem, "the key is an EC key on another curve than P-256"},
        {Ed25519Pem, "the key is not an EC key"},
        {EncryptedPem, "the key is encrypted"},
        {Replaced(Sec1Pem, "-----BEGIN EC PRIVATE KEY-----\n",
                  "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"),
         "the key is encrypted"},
        {PublicPem, "the file holds a public key; signing needs the private key"},
        {Replaced(PublicPem, "PUBLIC KEY", "CERTIFICATE"), "the file holds a \"CERTIFICATE\""},
        {PrivateKeyPem({zero, key.xy}), "the private key is out of the range of P-256"},
        {PrivateKeyPem({order, key.xy}), "the private key is out of the range of P-256"},
        {PrivateKeyPem({key.d, key.xy.substr(1)}), "the public key in the key file is not an uncompressed P-256 point"},
    };
    for (const auto& [text, reason] : wrong) {
        read = ReadPrivateKeyPem(text);
        EXPECT_FALSE(read.key) << reason;
        EXPECT_EQ(read.failure.rfind(reason, 0), 0u) << read.failure;
    }
}

TEST(KeyCoding, SignaturesAndBase64RoundTripThroughTheEngineDecoders)
{
    // Each field in turn with leading zero bytes and with its high bit set:
    // DER INTEGERs drop the one and need a zero byte for the other.
    std::vector<std::string> fields = {std::string(32, '\x7f'), std::string(32, '\xff'), std::string(31, '\0') + "\x01",
                                       std::string(1, '\0') + std::string(31, '\x80')};
    for (const std::string& r : fields) {
        for (const std::string& s : fields) {
            const std::string der = EcdsaSignatureDer(r + s);
            EXPECT_EQ(EcdsaSignatureToRS(der), r + s);
        }
    }
    EXPECT_EQ(EcdsaSignatureDer(std::string(31, '\0') + "\x01" + std::string(32, '\xff')),
              std::string("\x30\x26\x02\x01\x01\x02\x21\x00", 8) + std::string(32, '\xff'));
    for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << bytes;
    EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(EncodeBase64("fooba"), "Zm9vYmE=");
    EXPECT_EQ(EncodeBase64(std::string("\xfb\xff", 2)), "+/8=");
}

}  // namespace
