#include "KeyCoding.h"

#include "update/auSignedInfo.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned char Integer = 0x02;
constexpr unsigned char BitString = 0x03;
constexpr unsigned char OctetString = 0x04;
constexpr unsigned char ObjectId = 0x06;
constexpr unsigned char Sequence = 0x30;
constexpr unsigned char Explicit0 = 0xA0;
constexpr unsigned char Explicit1 = 0xA1;

// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7).
constexpr std::string_view EcPublicKeyOid("\x2a\x86\x48\xce\x3d\x02\x01", 7);
constexpr std::string_view P256Oid("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8);

// The order n of the P-256 group: a private key is 1 to n - 1.
constexpr std::string_view P256Order(
    "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
    "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
    32);

constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned Byte(char c)
{
    return static_cast<unsigned char>(c);
}

std::string Der(unsigned char tag, std::string_view content)
{
    std::string element(1, static_cast<char>(tag));
    const std::size_t size = content.size();
    if (size >= 0x100)
        element += {'\x82', static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)};
    else if (size >= 0x80)
        element += {'\x81', static_cast<char>(size)};
    else
        element += static_cast<char>(size);
    return element + std::string(content);
}

// Reads DER elements one after another from the front of a text: definite
// lengths in their shortest form only, at most 65535 bytes.
class DerReader {
public:
    explicit DerReader(std::string_view der) : rest_(der) {}

    bool AtEnd() const { return rest_.empty(); }
    bool NextIs(unsigned char tag) const { return !rest_.empty() && Byte(rest_[0]) == tag; }

    // The content of the next element when it has this tag.
    std::optional<std::string_view> Read(unsigned char tag)
    {
        if (rest_.size() < 2 || Byte(rest_[0]) != tag)
            return std::nullopt;
        std::size_t length = Byte(rest_[1]);
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 2 || rest_.size() < header + count)
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = length * 256 + Byte(rest_[header + i]);
            header += count;
            if (length < 0x80 || (count == 2 && length < 0x100))
                return std::nullopt;
        }
        if (rest_.size() - header < length)
            return std::nullopt;
        const std::string_view content = rest_.substr(header, length);
        rest_.remove_prefix(header + length);
        return content;
    }

    // True when the next element has this tag and exactly this content.
    bool ReadExactly(unsigned char tag, std::string_view content)
    {
        const auto read = Read(tag);
        return read && *read == content;
    }

private:
    std::string_view rest_;
};

P256KeyRead Failure(std::string text)
{
    return {std::nullopt, std::move(text)};
}

bool IsPrivateScalar(std::string_view d)
{
    return std::any_of(d.begin(), d.end(), [](char c) { return c != 0; }) &&
           std::lexicographical_compare(d.begin(), d.end(), P256Order.begin(), P256Order.end(),
                                        [](char a, char b) { return Byte(a) < Byte(b); });
}

// The curve named by "[0] parameters" of an ECPrivateKey or nothing else.
bool NamesP256(std::string_view parameters)
{
    DerReader reader(parameters);
    return reader.ReadExactly(ObjectId, P256Oid) && reader.AtEnd();
}

// SEC 1 ECPrivateKey; `curveKnown` when the enclosing PKCS #8 named P-256.
P256KeyRead ReadEcPrivateKey(std::string_view der, bool curveKnown)
{
    DerReader outer(der);
    const auto body = outer.Read(Sequence);
    if (!body || !outer.AtEnd())
        return Failure("the EC private key is not DER (SEC 1 ECPrivateKey)");
    DerReader reader(*body);
    const auto d = reader.ReadExactly(Integer, "\x01") ? reader.Read(OctetString) : std::nullopt;
    if (!d || d->empty() || d->size() > 32)
        return Failure("the EC private key is not DER (SEC 1 ECPrivateKey)");
    if (reader.NextIs(Explicit0)) {
        const auto parameters = reader.Read(Explicit0);
        if (!parameters || !NamesP256(*parameters))
            return Failure("the key is an EC key on another curve than P-256 (prime256v1)");
    } else if (!curveKnown) {
        return Failure("the EC private key names no curve");
    }
    if (!reader.NextIs(Explicit1))
        return Failure("the key file holds no public key; `openssl pkey -in KEY -out NEW.pem` writes one");
    const auto publicKey = reader.Read(Explicit1);
    DerReader point(publicKey.value_or(std::string_view()));
    const auto bits = point.Read(BitString);
    if (!bits || !point.AtEnd() || !reader.AtEnd() || bits->size() != 66 ||
        bits->substr(0, 2) != std::string_view("\0\4", 2))
        return Failure("the public key in the key file is not an uncompressed P-256 point");
    P256Key key{std::string(32 - d->size(), '\0') + std::string(*d), std::string(bits->substr(2))};
    if (!IsPrivateScalar(key.d))
        return Failure("the private key is out of the range of P-256");
    return {std::move(key), {}};
}

P256KeyRead ReadPkcs8(std::string_view der)
{
    constexpr std::string_view malformed = "the private key is not DER (PKCS #8)";
    DerReader outer(der);
    const auto body = outer.Read(Sequence);
    if (!body || !outer.AtEnd())
        return Failure(std::string(malformed));
    DerReader reader(*body);
    const auto algorithm =
        reader.ReadExactly(Integer, std::string_view("\0", 1)) ? reader.Read(Sequence) : std::nullopt;
    if (!algorithm)
        return Failure(std::string(malformed));
    DerReader parts(*algorithm);
    if (!parts.ReadExactly(ObjectId, EcPublicKeyOid))
        return Failure("the key is not an EC key; kdrelease signs with P-256 EC keys");
    if (!parts.ReadExactly(ObjectId, P256Oid) || !parts.AtEnd())
        return Failure("the key is an EC key on another curve than P-256 (prime256v1)");
    const auto privateKey = reader.Read(OctetString);
    if (!privateKey || !reader.AtEnd())
        return Failure(std::string(malformed));
    return ReadEcPrivateKey(*privateKey, /*curveKnown=*/true);
}

struct PemBlock {
    std::string label;
    std::string_view body;
};

// The PEM blocks of a text, in order; text around them is ignored, as
// openssl does. Nothing when a block is not closed.
std::optional<std::vector<PemBlock>> PemBlocks(std::string_view text)
{
    constexpr std::string_view begin = "-----BEGIN ";
    constexpr std::string_view dashes = "-----";
    std::vector<PemBlock> blocks;
    for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at)) {
        const std::size_t labelStart = at + begin.size();
        const std::size_t labelEnd = text.find(dashes, labelStart);
        if (labelEnd == std::string_view::npos)
            return std::nullopt;
        std::string label(text.substr(labelStart, labelEnd - labelStart));
        const std::string end = "-----END " + label + "-----";
        const std::size_t bodyStart = labelEnd + dashes.size();
        const std::size_t endAt = text.find(end, bodyStart);
        if (endAt == std::string_view::npos)
            return std::nullopt;
        blocks.push_back({std::move(label), text.substr(bodyStart, endAt - bodyStart)});
        at = endAt + end.size();
    }
    return blocks;
}

std::optional<std::string> PemBody(std::string_view body)
{
    std::string base64;
    for (char c : body) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            base64 += c;
    }
    return DecodeBase64(base64);
}

P256KeyRead ReadBlock(const PemBlock& block)
{
    if (block.label == "ENCRYPTED PRIVATE KEY" || block.body.find("Proc-Type:") != std::string_view::npos)
        return Failure(
            "the key is encrypted; kdrelease reads unencrypted keys "
            "(`openssl pkey -in KEY -out PLAIN.pem` writes one)");
    if (block.label == "PUBLIC KEY")
        return Failure("the file holds a public key; signing needs the private key");
    if (block.label != "PRIVATE KEY" && block.label != "EC PRIVATE KEY")
        return Failure("the file holds a \"" + block.label + "\", not a P-256 private key");
    const auto der = PemBody(block.body);
    if (!der)
        return Failure("the key's PEM block is not base64");
    return block.label == "PRIVATE KEY" ? ReadPkcs8(*der) : ReadEcPrivateKey(*der, /*curveKnown=*/false);
}

// An INTEGER holding a positive number given as big-endian bytes.
std::string DerPositiveInteger(std::string_view bytes)
{
    const std::size_t first = std::min(bytes.find_first_not_of('\0'), bytes.size() - 1);
    std::string value(bytes.substr(first));
    if (Byte(value[0]) & 0x80)
        value.insert(value.begin(), '\0');
    return Der(Integer, value);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        unsigned bits = 0;
        for (std::size_t j = 0; j < 3; ++j)
            bits = (bits << 8) | (j < count ? Byte(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= count ? Base64Alphabet[(bits >> (18 - 6 * j)) & 0x3F] : '=';
    }
    return text;
}

std::string PrivateKeyPem(const P256Key& key)
{
    const std::string ecPrivateKey = Der(Sequence, Der(Integer, "\x01") + Der(OctetString, key.d) +
                                                       Der(Explicit1, Der(BitString, std::string("\0\4", 2) + key.xy)));
    const std::string pkcs8 = Der(Sequence, Der(Integer, std::string_view("\0", 1)) +
                                                Der(Sequence, Der(ObjectId, EcPublicKeyOid) + Der(ObjectId, P256Oid)) +
                                                Der(OctetString, ecPrivateKey));
    const std::string base64 = EncodeBase64(pkcs8);
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64)
        pem += base64.substr(at, 64) + "\n";
    return pem + "-----END PRIVATE KEY-----\n";
}

P256KeyRead ReadPrivateKeyPem(std::string_view text)
{
    const auto blocks = PemBlocks(text);
    if (!blocks)
        return Failure("a PEM block of the key file is not closed (-----END ...-----)");
    const auto key = std::find_if(blocks->begin(), blocks->end(),
                                  [](const PemBlock& block) { return block.label != "EC PARAMETERS"; });
    if (key == blocks->end())
        return Failure("the file holds no PEM key (-----BEGIN PRIVATE KEY-----)");
    return ReadBlock(*key);
}

std::string PublicKeyLine(std::string_view xy)
{
    return EncodeBase64(P256PublicKeyDer(xy));
}

std::string EcdsaSignatureDer(std::string_view rs)
{
    return Der(Sequence,
               DerPositiveInteger(rs.substr(0, P256FieldSize)) + DerPositiveInteger(rs.substr(P256FieldSize)));
}
