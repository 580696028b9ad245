#!/usr/bin/python3
"""Builds ONIE TlvInfo test images (CRC-32 from zlib) into a directory."""
import os
import struct
import sys
import zlib


def tlv(t, value):
    if isinstance(value, str):
        value = value.encode()
    return bytes([t, len(value)]) + value


def image(tlvs, version=1, crc=True, flip=False, total=None):
    body = b"".join(tlvs)
    if crc:
        body += b"\xfe\x04"
    length = len(body) + (4 if crc else 0) if total is None else total
    head = b"TlvInfo\x00" + bytes([version]) + struct.pack(">H", length)
    data = head + body
    if crc:
        value = zlib.crc32(data) & 0xffffffff
        if flip:
            value ^= 0x1
        data += struct.pack(">I", value)
    return data


FULL = [
    tlv(0x21, "AS7726-32X"), tlv(0x22, "FP3ZZ7632014A"), tlv(0x23, "772632X1234567"),
    tlv(0x24, bytes([0x00, 0x1a, 0xff, 0x0b, 0xc0, 0x01])), tlv(0x25, "12/16/2026 23:00:00"),
    tlv(0x26, bytes([3])), tlv(0x27, "R01"), tlv(0x28, "x86_64-accton_as7726_32x-r0"),
    tlv(0x29, "2026.11"), tlv(0x2A, bytes([0x00, 0x80])), tlv(0x2B, "Accton"),
    tlv(0x2C, "TW"), tlv(0x2D, "Acme Networks"), tlv(0x2E, "1.0.0"), tlv(0x2F, "TAG9"),
    tlv(0xFD, bytes([0x00, 0x00, 0x2a, 0x01])),
]

IMAGES = {
    "full.bin": image(FULL),
    "empty.bin": b"TlvInfo\x00\x01\x00\x00",
    "badcrc.bin": image(FULL, flip=True),
    "version2.bin": image(FULL, version=2),
    "toolong.bin": image([], crc=False, total=2038),
    "twonames.bin": image([tlv(0x21, "first"), tlv(0x21, "second")]),
    "unknown.bin": image([tlv(0x30, "x"), tlv(0x23, "SN1")]),
    "zero.bin": image([tlv(0x23, "SN1"), bytes([0x00, 0x00])]),
    "vx.bin": image([tlv(0xFD, bytes(range(255))), tlv(0xFD, b"b"), tlv(0xFD, b"c")]),
    "mac_only.bin": image([tlv(0x24, bytes([0xde, 0xad, 0xbe, 0xef, 0x00, 0x01]))]),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in IMAGES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    full = IMAGES["full.bin"]
    with open(os.path.join(out, "truncated.bin"), "wb") as f:
        f.write(full[: len(full) - 10])


if __name__ == "__main__":
    main()
