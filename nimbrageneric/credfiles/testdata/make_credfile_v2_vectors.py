#!/usr/bin/env python3
"""Prints the sealed values pasted into the hand-written version-2 credential files
credv2_*.cred, computed here independently of the C++ code.

  python3 make_credfile_v2_vectors.py

A sealed value is the crypto services' file-key seal as upper-case hexadecimal:
  IV (16 bytes) | AES-256-CBC(plain | SHA-1(plain) | p bytes of value p)
under the key
  - of the key materials: SHA-1 counter derivation (SHA-1(text || C0) || SHA-1(text || C1) ...,
    Ci four bytes most significant first) over the material texts joined, cut to 32 bytes;
    with VerificationsFlag=16 the only material is the AdditionalInformation text as it is;
  - without materials (VerificationsFlag absent or 0): the built-in key, the first 32 bytes of
    SHA-1(KEY_PART1) || SHA-1(KEY_PART2) (the build's default constants).
The IV is fixed so that the output is reproducible; a real writer draws it at random.

The PKI value is the certificate-identifier blob: issuer length and serial length (4 bytes each,
little-endian), the DER of the issuer name, the serial number least significant byte first.

Needs the Python standard library and the `cryptography` package (AES-CBC only)."""
import hashlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY_PART1 = bytes.fromhex("94313C81867824B6E6611B3EB45978CCD6A858C203F7BF95F572837CDA5F8574")
KEY_PART2 = bytes.fromhex("8BAB5B3CEDCE7FAB2204B5287CDA3FA7677D56EE261FA4ADDFE508D2B81E3D25")
CONST_KEY = (hashlib.sha1(KEY_PART1).digest() + hashlib.sha1(KEY_PART2).digest())[:32]
IV = bytes.fromhex("0F0E0D0C0B0A09080706050403020100")


def kdf1(data, length):
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.sha1(data + counter.to_bytes(4, "big")).digest()
        counter += 1
    return out[:length]


def seal(key, plain):
    body = plain + hashlib.sha1(plain).digest()
    p = 16 - len(body) % 16
    body += bytes([p]) * p
    enc = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
    return (IV + enc.update(body) + enc.finalize()).hex().upper()


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + content


def rdn(oid_tail, value):
    """One relative distinguished name of the arc 2.5.4 with a UTF8String value."""
    attr = der(0x06, bytes([0x55, 0x04, oid_tail])) + der(0x0C, value.encode())
    return der(0x31, der(0x30, attr))


def cert_id(issuer_der, serial_text):
    serial = bytes.fromhex(serial_text)[::-1]
    return (len(issuer_der).to_bytes(4, "little") + len(serial).to_bytes(4, "little") +
            issuer_der + serial).hex().upper()


print("# credv2_password.cred: no restriction, the built-in key")
print("Password=" + seal(CONST_KEY, b"Pa55word!"))
print("NewPassword=" + seal(CONST_KEY, b"Next-Pa55"))
print("# credv2_password_restricted.cred: VerificationsFlag=16, AdditionalInformation=Site7")
print("Password=" + seal(kdf1(b"Site7", 32), "Gr\u00fc\u00dfe 42".encode()))
print("# credv2_proxy.cred")
print("ProxyPassword=" + seal(CONST_KEY, b"proxy secret"))
print("# credv2_keypair.cred")
print("PrivateKey=" + seal(CONST_KEY, bytes.fromhex("0000000401020304A1A2A3A4")))
print("# credv2_token.cred")
print("Pin=" + seal(CONST_KEY, b"123456"))
print("# credv2_pki.cred: issuer O=Orvane,CN=Orvane Test CA (encoded CN, then O), serial 0102A0FF")
issuer = der(0x30, rdn(0x03, "Orvane Test CA") + rdn(0x0A, "Orvane"))
print("IssuerDER=" + issuer.hex().upper())
print("PKI=" + cert_id(issuer, "0102A0FF"))
print("Pin=" + seal(CONST_KEY, b"4321"))
