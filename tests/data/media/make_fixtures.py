#!/usr/bin/env python3
"""Writes the media fixtures of formats Debian's FFmpeg reads but cannot write.

jupiter.ser: a planetary camera's SER recording, 10 grey frames of 64x48.
cam01.dav:   a CCTV recorder's DHAV file, 2 s of 64x48 H.264 at 10 frames a
             second (the H.264 made by Debian's ffmpeg), one chunk per frame.

Run in this folder: python3 make_fixtures.py
"""
import struct
import subprocess


def ser(path, width=64, height=48, frames=10):
    head = b"LUCAM-RECORDER" + struct.pack("<7i", 0, 0, 0, width, height, 8, frames)
    head += b"Pellora".ljust(40, b"\0") + b"webcam".ljust(40, b"\0") + b"refractor".ljust(40, b"\0")
    head += struct.pack("<qq", 0, 0)
    body = bytearray()
    for f in range(frames):
        for y in range(height):
            for x in range(width):
                body.append((x * 4 + y * 2 + f * 20) & 0xFF)
    with open(path, "wb") as out:
        out.write(head + bytes(body))


def access_units(stream):
    """The access units of an Annex B stream written with delimiters."""
    starts = []
    at = stream.find(b"\0\0\0\1\x09")
    while at >= 0:
        starts.append(at)
        at = stream.find(b"\0\0\0\1\x09", at + 5)
    starts.append(len(stream))
    return [stream[a:b] for a, b in zip(starts, starts[1:])]


def dhav(path, units, fps=10, width=64, height=48):
    out = bytearray()
    for n, unit in enumerate(units):
        key = n == 0
        # The first chunk tells the picture size (in units of 8) and the
        # codec (2: H.264) with its frame rate.
        ext = bytes([0x80, 0, width // 8, height // 8, 0x81, 0, 2, fps]) if key else b""
        length = 24 + len(ext) + len(unit) + 8
        # Seconds, minutes, hours, day, month, years since 2000.
        date = (n // fps) | (0 << 6) | (12 << 12) | (1 << 17) | (6 << 22) | (24 << 26)
        stamp = (n * 1000 // fps) & 0xFFFF
        head = b"DHAV" + bytes([0xFD if key else 0xFC, 0, 0, 0]) + struct.pack("<III", n + 1, length, date)
        head += struct.pack("<HBB", stamp, len(ext), 0)
        out += head + ext + unit + b"dhav" + struct.pack("<I", length)
    with open(path, "wb") as f:
        f.write(bytes(out))


if __name__ == "__main__":
    ser("jupiter.ser")
    h264 = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "20", "-bsf:v", "h264_metadata=aud=insert", "-f",
         "h264", "-"], check=True, capture_output=True).stdout
    dhav("cam01.dav", access_units(h264))
