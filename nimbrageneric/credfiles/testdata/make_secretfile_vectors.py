#!/usr/bin/env python3
"""Writes the hand-made version-3 secret files of the secret-file tests, computed here from the
file format alone, independently of the C++ code:

  python3 make_secretfile_vectors.py

  secretfile_salt.cred            flag 196609 (salt only), password "Pa55 w0rd;#1"
  secretfile_restricted.cred      flag 197679: salt, application id, OS user, executable path,
                                  host name and the entropy file; password "R3stricted pw"
  secretfile_restricted.cred.entropy   the entropy file beside it (1056 bytes, SHA-1)

The restricted file opens with the application id "DorixTest", the OS user "CORP\\Alice",
the executable path "/opt/Dorix/bin/dorix" and the host name "VaultHost" (all lower-cased into
the key material). Fixed salts, IVs and entropy bytes keep the output stable.

Key material: the material values joined without separator (salt, application id, disk, OS user,
path, machine, address, host name, entropy file, each when its bit is set), masked with the
SHA-512 counter derivation to the joined length, then Base64. Each seal: a 16-byte IV, then
AES-256-CBC under the first 32 bytes of SHA-512(key material || 00000000) of the data, its
SHA-512 digest and PKCS#7 padding. The stored text is the upper-case hex of seal(seal(secret)).
Needs the Python standard library and the `cryptography` package (AES-CBC only)."""
import base64
import hashlib
import os
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))


def kdf(hash_name, data, length):
    """H(data || C0) || H(data || C1) || ..., Ci four bytes most significant first."""
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.new(hash_name, data + counter.to_bytes(4, "big")).digest()
        counter += 1
    return out[:length]


def seal(key_material, iv, data):
    key = kdf("sha512", key_material, 32)
    body = data + hashlib.sha512(data).digest()
    pad = 16 - len(body) % 16
    body += bytes([pad]) * pad
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(body) + enc.finalize()


def key_material(values):
    joined = "".join(values).encode()
    return base64.b64encode(kdf("sha512", joined, len(joined)))


def protect(values, secret, iv_seed):
    material = key_material(values)
    inner = seal(material, bytes([iv_seed + i for i in range(16)]), secret.encode())
    outer = seal(material, bytes([iv_seed + 0x40 + i for i in range(16)]), inner)
    return outer.hex().upper()


def write_file(name, lines):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())


# Salt only.
salt1 = hashlib.sha512(b"salt of the first test file").hexdigest().upper()
write_file("secretfile_salt.cred", [
    "# Hand-made secret file: salt only.",
    "SecretFileVersion=3",
    "SecretFileType=Password",
    'Username="John Smith"',
    "VerificationsFlag=196609",
    "DisableSyncSecretToDR=No",
    "ExternalAuthentication=None",
    "AdditionalInformation=" + salt1,
    "Secret=" + protect([salt1], "Pa55 w0rd;#1", 0x10),
])

# Restricted, with the entropy file.
salt2 = hashlib.sha512(b"salt of the second test file").hexdigest().upper()
random_bytes = kdf("sha512", b"entropy of the second test file", 1024)
digest = hashlib.sha1(random_bytes).digest()
with open(os.path.join(HERE, "secretfile_restricted.cred.entropy"), "wb") as f:
    f.write(struct.pack("<III", 1, 1, len(digest)) + random_bytes + digest)
values = [salt2, "dorixtest", "corp\\alice", "/opt/dorix/bin/dorix", "vaulthost",
          random_bytes.hex().upper()]
flag = 0x30001 | 0x002 | 0x004 | 0x008 | 0x020 | 0x400
assert flag == 197679
write_file("secretfile_restricted.cred", [
    "# Hand-made secret file: bound to application, user, path, host and entropy file.",
    "SecretFileVersion=3",
    "SecretFileType=Password",
    "Username=svc_batch",
    "VerificationsFlag=%d" % flag,
    "DisableSyncSecretToDR=Yes",
    "ExternalAuthentication=LDAP",
    "AdditionalInformation=" + salt2,
    "Secret=" + protect(values, "R3stricted pw", 0x20),
])
