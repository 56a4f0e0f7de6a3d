#!/usr/bin/env python3
"""Writes the seed datagrams for fuzz_osc_receive into fuzz/corpus (or the folder given)."""
import os
import struct
import sys


def pad(b: bytes) -> bytes:
    return b + b"\0" * (-len(b) % 4)


def ostr(text: str) -> bytes:
    return pad(text.encode() + b"\0")


def blob(data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + pad(data)


def message(address: str, tags: str = "", *args: bytes) -> bytes:
    return ostr(address) + ostr("," + tags) + b"".join(args)


def bundle(*elements: bytes, timetag: int = 1) -> bytes:
    body = b"".join(struct.pack(">I", len(e)) + e for e in elements)
    return b"#bundle\0" + struct.pack(">Q", timetag) + body


i32 = lambda v: struct.pack(">i", v)
f32 = lambda v: struct.pack(">f", v)

SEEDS = {
    "valid_message": message("/zefo/in/zefo_param1", "f", f32(0.9)),
    "mouse_position": message("/mouse/position", "ii", i32(120), i32(-45)),
    "mouse_button_string": message("/mouse/button", "s", ostr("down")),
    "address_only": ostr("/zefo"),
    "no_arguments": message("/zefo/in/zefo_param3"),
    "true_then_float": message("/zefo/in/zefo_param4", "Tf", f32(0.5)),
    "nested_bundle": bundle(
        message("/zefo/in/zefo_param1", "f", f32(0.1)),
        bundle(message("/3/xy1", "ff", f32(0.3), f32(0.7)),
               bundle(message("/deep", "s", ostr("x")), timetag=3), timetag=2),
        message("/zefo/in/zefo_param1", "f", f32(0.9))),
    "every_tag": message(
        "/every/tag", "ifsbhtdScrmTFNI",
        i32(-7), f32(1.5), ostr("text"), blob(b"\x01\x02\x03"),
        struct.pack(">q", -(1 << 40)), struct.pack(">Q", (1 << 32) + 1),
        struct.pack(">d", 2.25), ostr("symbol"), i32(ord("A")),
        struct.pack(">I", 0xFF8000FF), bytes([0, 0x90, 0x3C, 0x7F])),
    "blob": message("/blob", "b", blob(b"hello")),
    "empty_blob": message("/blob", "bi", blob(b""), i32(1)),
    "bundle_huge_element": b"#bundle\0" + struct.pack(">Q", 1) + struct.pack(">I", 0xFFFFFFFC)
    + message("/a", "i", i32(1)),
    "bundle_zero_element": b"#bundle\0" + struct.pack(">Q", 1) + struct.pack(">I", 0),
    "empty_bundle": bundle(),
    "blob_without_size": message("/b", "b"),
    "blob_size_past_end": message("/b", "b", struct.pack(">I", 0xFFFFFFFF)),
    "string_without_terminator": ostr("/s") + ostr(",s") + b"abcd",
    "not_multiple_of_four": message("/x", "i", i32(1))[:-1],
}


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
