#!/usr/bin/env python3
"""Writes the hostile inputs of the fuzz targets' corpora that are too large
to keep in fuzz/corpus/: documents nested 100,000 deep, 100,000 nested
ffprobe sections, a single-instance message larger than the instance reads,
answers of 128,000 fields, DER values past the big integers' bound, log lines
of hundreds of kilobytes, a progress line of a 256 KB title, a codec line of 2 MB. They are a replay set: ./scripts/fuzz replays
them, a campaign leaves them out. Usage: hostile_inputs.py OUT_DIR (one
folder per target, as in fuzz/corpus/)."""
import base64
import os
import sys

DEPTH = 100000


def deep_document(depth=DEPTH):
    # A first member nested `depth` deep and a second member after it.
    return '{"a":' + '[' * depth + ']' * depth + ',"b":0}'


def answer_fields(count):
    # 128,000 fields take 1.17 MB, more than an answer may be.
    return ''.join('f%d=1\n' % i for i in range(count))


def der(tag, content):
    # A DER value: its tag, its length in the long form, its content.
    n = len(content)
    length = n.to_bytes((n.bit_length() + 7) // 8 or 1, 'big')
    return tag + chr(0x80 | len(length)) + length.decode('latin-1') + content


def der_integer(size):
    return der('\x02', '\x7f' * size)


def main():
    out = sys.argv[1]
    announcement_head = '{"new_instance":true,"params":["/bin/pellora","'
    inputs = {
        'task_records/meta_deep': deep_document(),
        'translation_file/data_deep': deep_document(),
        'settings_file/value_deep': '{"zuv_settings":{"revision":7},"count":{"tk":1,"v":' + '[' * DEPTH + ']' * DEPTH + '}}',
        'log_json/event_deep': '{"TLogEvent":' + deep_document() + '}',
        'ffprobe_json/streams_deep': '{"streams":[' + deep_document() + ']}',
        'app_instance_message/deep': deep_document(),
        'app_instance_message/params_deep': '{"new_instance":true,"params":' + '[' * DEPTH + ']' * DEPTH + '}',
        'app_instance_message/larger_than_read': announcement_head + 'x' * (1 << 20) + '"]}',
        'ffprobe_sections/nested_cleared': '\x01' + '[S]\n' * DEPTH + 'x=1\n' + '[/S]\n' * DEPTH,
        'ffprobe_sections/nested_let_go': '\x00' + '[S]\n' * DEPTH + 'x=1\n' + '[/S]\n' * DEPTH,
        'cached_answer/fields_128000': answer_fields(128000),
        'cached_answer/fields_within_bound': answer_fields(112000),
        'der_rsa/answer_fields_128000': '\x02\x80' + answer_fields(128000),
        # An INTEGER of 100,000 bytes, past the big integers' bound, alone and
        # as the key text's SEQUENCE.
        'der_rsa/integer_100000': '\x00\x00' + der_integer(100000),
        'der_rsa/key_integer_100000': '\x01\x00' + base64.b64encode(
            der('\x30', der_integer(100000) + der_integer(3)).encode('latin-1')).decode(),
        # A log line of 200,000 blanks before a stream that does not match,
        # and a playlist text repeated without its closing parenthesis.
        'bluray_log/blanks_before_a_stream': ' ' * 200000 + 'Stream #0:0: Audio: ac3\n',
        'bluray_log/playlists_without_end': '[bluray @ 0x1] playlist 00001.mpls (1:00:00 ' * 40000 + '\n',
        # A media title of 256 KB that FFmpeg prints on one line, made of
        # "frame= 1 " again and again, with and without a time after it.
        'thumbnail_progress/title_256k': '    title           : ' + 'frame= 1 ' * 29128 + '\n',
        'thumbnail_progress/title_256k_timed': 'frame= 1 ' * 29128 + 'time=00:00:01.00\n',
        # A codec line of 2 MB whose coder lists hold a name for every five
        # bytes, and a line of a megabyte of blanks for every listing reader.
        'ffmpeg_listings/codec_lists_2m': ' DEV.LS h264  H.264 (decoders: ' + 'h264 ' * 209715 + ') (encoders: ' +
        'x264 ' * 209715 + ')\n',
        'ffmpeg_listings/blanks_1m': ' ' * (1 << 20) + '\n',
        # One line of a megabyte without an end, then more.
        'pipe_lines/megabyte_line': '\x01\x60' + 'x' * (1 << 20) + '\r\nend\n',
    }
    for name, text in inputs.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='latin-1') as f:
            f.write(text)


if __name__ == '__main__':
    main()
