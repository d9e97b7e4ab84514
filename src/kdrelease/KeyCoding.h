#pragma once
// The publisher's P-256 key as files and lines: the PEM forms the openssl
// command line reads and writes, the DER inside them, the public key line of
// update.ini and the DER signature of the information file. The key file is
// the publisher's own, but a wrong file is easily named: every reader accepts
// any bytes and says what is wrong instead of guessing.
// Platform-free: no <windows.h> here.

#include <optional>
#include <string>
#include <string_view>

// A P-256 key: the private scalar d (32 bytes, big-endian) and the public
// point X || Y (64 bytes).
struct P256Key {
    std::string d;
    std::string xy;
};

// Base64 (RFC 4648, the standard alphabet, padded) on one line.
std::string EncodeBase64(std::string_view bytes);

// The key as "-----BEGIN PRIVATE KEY-----" (unencrypted PKCS #8 holding the
// SEC 1 ECPrivateKey with its public key), lines of 64 characters, as
// `openssl genpkey` writes it.
std::string PrivateKeyPem(const P256Key& key);

// The key read from a PEM text, or why not. Read: "PRIVATE KEY" (PKCS #8,
// what `openssl genpkey` writes) and "EC PRIVATE KEY" (SEC 1, what
// `openssl ecparam -genkey` writes, with or without its "EC PARAMETERS"
// block first). Refused, each with its reason: encrypted keys, keys of
// another algorithm or curve, a private key out of range, a key without its
// public point, and anything that is not DER as these forms define it.
struct P256KeyRead {
    std::optional<P256Key> key;
    std::string failure;
};
P256KeyRead ReadPrivateKeyPem(std::string_view text);

// The line update.ini holds as PublicKey: the base64 of the key's DER
// SubjectPublicKeyInfo.
std::string PublicKeyLine(std::string_view xy);

// The DER ECDSA-Sig-Value of a signature r || s (32 bytes each), as
// `openssl dgst -sign` writes it: each INTEGER in its shortest form.
std::string EcdsaSignatureDer(std::string_view rs);
