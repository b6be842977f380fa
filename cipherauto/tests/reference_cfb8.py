#!/usr/bin/python3
"""Independent implementation of the built-in engine's message format, on Debian's
python3-pycryptodome (Blowfish, 8-bit CFB) and hashlib (SHA-1), for the engine's tests.

    reference_cfb8.py encrypt KEYHEX MASKHEX  < plaintext-hex   > base64 text
    reference_cfb8.py decrypt KEYHEX          < base64 text     > plaintext-hex
Decrypt exits with status 3 when the digest does not match.
"""
import base64
import hashlib
import sys

from Cryptodome.Cipher import Blowfish


def cipher(key):
    start = Blowfish.new(key, Blowfish.MODE_ECB).encrypt(b"\xff" * 8)
    return Blowfish.new(key, Blowfish.MODE_CFB, iv=start, segment_size=8)


def mask_bytes(message):
    m = message[:4]
    return m + bytes(b ^ m[i % 4] for i, b in enumerate(message[4:]))


def main():
    op, key = sys.argv[1], bytes.fromhex(sys.argv[2])[:56]
    data = sys.stdin.read().strip()
    if op == "encrypt":
        text = bytes.fromhex(data)
        mask = int(sys.argv[3], 16).to_bytes(4, "little")
        message = mask_bytes(mask + hashlib.sha1(text).digest() + text)
        sys.stdout.write(base64.b64encode(cipher(key).encrypt(message)).decode())
    else:
        message = mask_bytes(cipher(key).decrypt(base64.b64decode(data, validate=True)))
        if message[:4] == b"\0\0\0\0":
            sys.exit(4)
        text = message[24:]
        if hashlib.sha1(text).digest() != message[4:24]:
            sys.exit(3)
        sys.stdout.write(text.hex())


if __name__ == "__main__":
    main()
