"""Decodes frames with canmatrix, for CanmatrixCheckTest: an independent reading of the same DBC file.

Usage: canmatrix_decode.py FILE.dbc < frames, one a line: "<id hex> <0|1 extended> <data hex>".
Prints, per frame, one line per signal canmatrix decodes: "<frame index> <signal> <raw> <physical> <label>",
the label "-" when the value has none.
"""
import sys
import warnings

warnings.simplefilter("ignore")
import canmatrix  # noqa: E402
import canmatrix.formats  # noqa: E402

database = canmatrix.formats.loadp_flat(sys.argv[1])
for index, line in enumerate(sys.stdin):
    ident, extended, data = line.split()
    frame = database.frame_by_id(canmatrix.ArbitrationId(int(ident, 16), extended=extended == "1"))
    for name, decoded in frame.decode(bytes.fromhex(data)).items():
        signal = decoded.signal
        label = signal.values.get(decoded.raw_value, "-") if not signal.is_float else "-"
        print(index, name, repr(decoded.raw_value), repr(float(decoded.phys_value)), label.replace(" ", "_"))
