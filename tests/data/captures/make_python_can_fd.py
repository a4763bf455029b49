#!/usr/bin/python3
"""Writes python-can-canfd.log, .asc and .blf (and python-can-canfd-split.blf) with python-can 4.1's
writers: classic and CAN FD frames of every kind the readers must take (64 bytes, BRS, ESI, extended
identifiers, length 0), an error frame and, in the BLF files, a marker, which the readers skip.

Run once with Debian's python3-can (/usr/bin/python3 make_python_can_fd.py in this folder); the
files it writes are committed beside it and the readers' tests expect exactly these frames. Times
step by quarter seconds, which a double holds exactly, so every writer rounds them alike.
"""
import can

BASE = 1700000000.0

FRAMES = [
    can.Message(timestamp=BASE + 0.00, arbitration_id=0x123, is_extended_id=False, data=b"\xAA\xBB", is_rx=True),
    can.Message(timestamp=BASE + 0.25, arbitration_id=0x1ABCDEF0, is_extended_id=True, is_remote_frame=True, dlc=4,
                is_rx=False),
    can.Message(timestamp=BASE + 0.50, arbitration_id=0x7FF, is_extended_id=False, is_fd=True, bitrate_switch=True,
                data=bytes(range(64)), is_rx=True),
    can.Message(timestamp=BASE + 0.75, arbitration_id=0x1FFFFFFF, is_extended_id=True, is_fd=True,
                error_state_indicator=True, data=bytes(range(0xA0, 0xAC)), is_rx=False),
    can.Message(timestamp=BASE + 1.00, is_error_frame=True),
    can.Message(timestamp=BASE + 1.25, arbitration_id=0x000, is_extended_id=False, is_fd=True, bitrate_switch=True,
                data=b"", is_rx=True),
    can.Message(timestamp=BASE + 1.50, arbitration_id=0x18DAF110, is_extended_id=True, is_fd=True,
                bitrate_switch=True, error_state_indicator=True, data=bytes(range(1, 9)), is_rx=True),
    can.Message(timestamp=BASE + 1.75, arbitration_id=0x456, is_extended_id=False, data=bytes(range(8)), is_rx=False),
]


def write(writer, marker=False):
    for index, message in enumerate(FRAMES):
        message.channel = 0
        writer.on_message_received(message)
        if marker and index == 1:
            writer.log_event("python-can marker", BASE + 0.30)
    writer.stop()


write(can.CanutilsLogWriter("python-can-canfd.log", channel="can0"))
write(can.ASCWriter("python-can-canfd.asc"))
write(can.BLFWriter("python-can-canfd.blf"), marker=True)
# Uncompressed containers of 100 bytes: most objects are cut between two containers.
write(can.BLFWriter("python-can-canfd-split.blf", compression_level=0, max_container_size=100), marker=True)
