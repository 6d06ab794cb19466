"""FITS files read and written by ombrix-distill, held to another FITS reader.

Each case writes a FITS file by hand (the header cards and the big-endian data,
so that every keyword is exactly as the case says), has astropy read it as
the reference for what its samples are worth (BZERO, BSCALE, BLANK), runs
ombrix-distill on it alone (the mean of one image is the image), and reads
the result back with astropy: it must hold the values the README's rules give
for those samples, and fitsverify must find no error in it.

usage: fits_interop.py OMBRIX_DISTILL
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

BLOCK = 2880


def card_image(header):
    text = header.tostring(sep="", endcard=True, padding=False)
    return text.encode("ascii") + b" " * (-len(text) % BLOCK)


BITPIX = {np.dtype("u1"): 8, np.dtype("i2"): 16, np.dtype("i4"): 32, np.dtype("f4"): -32, np.dtype("f8"): -64}


def write_fits(path, raw, cards, extension=False):
    """raw: the stored samples, axes (planes,) rows, columns, first row first."""
    image = fits.Header()
    image["XTENSION" if extension else "SIMPLE"] = "IMAGE" if extension else True
    image["BITPIX"] = BITPIX[raw.dtype]
    image["NAXIS"] = raw.ndim
    for axis, length in enumerate(reversed(raw.shape), start=1):
        image[f"NAXIS{axis}"] = length
    if extension:
        image["PCOUNT"] = 0
        image["GCOUNT"] = 1
    for key, value in cards.items():
        image[key] = value
    data = raw.astype(raw.dtype.newbyteorder(">")).tobytes()
    with open(path, "wb") as f:
        if extension:
            primary = fits.Header()
            primary["SIMPLE"] = True
            primary["BITPIX"] = 8
            primary["NAXIS"] = 0
            primary["EXTEND"] = True
            f.write(card_image(primary))
        f.write(card_image(image))
        f.write(data + b"\0" * (-len(data) % BLOCK))


def half_up(numerator, denominator):
    return (2 * numerator + denominator) // (2 * denominator)


def expected_picture(physical, bitpix):
    """The picture's samples by the README's rules, from astropy's values."""
    v = np.nan_to_num(np.asarray(physical, dtype=np.float64), nan=0.0)
    if bitpix == 8:
        return np.clip(v, 0, 255).astype(np.uint8)
    if bitpix == 16:
        return np.clip(v, 0, 65535).astype(np.uint16)
    if bitpix == 32:
        whole = np.clip(v, 0, 4294967295).astype(np.int64)
        return np.vectorize(lambda x: half_up(int(x) * 65535, 4294967295))(whole).astype(np.uint16)
    return np.floor(np.clip(v, 0.0, 1.0) * 65535 + 0.5).astype(np.uint16)


def cases(rng):
    h, w = 7, 13
    grey_u16 = rng.integers(0, 65536, (h, w)).astype(np.int64)
    rgb_u16 = rng.integers(0, 65536, (3, h, w)).astype(np.int64)
    floats = rng.uniform(-0.25, 1.25, (3, h, w)).astype(np.float32)
    floats[0, 0, 0] = np.nan
    floats[1, 2, 3] = 0.5 / 65535
    blanked = rng.integers(-50, 300, (h, w)).astype(np.int16)
    blanked[3, 4] = -32768
    yield "8-bit grey", rng.integers(0, 256, (h, w)).astype(np.uint8), {}, False
    yield "8-bit colour, signed", rng.integers(0, 256, (3, h, w)).astype(np.uint8), {"BZERO": -128}, False
    yield "16-bit unsigned grey", (grey_u16 - 32768).astype(np.int16), {"BZERO": 32768}, False
    yield "16-bit unsigned colour", (rgb_u16 - 32768).astype(np.int16), {"BZERO": 32768}, False
    yield "16-bit signed, blank", blanked, {"BLANK": -32768}, False
    yield "16-bit top-down", (grey_u16 - 32768).astype(np.int16), {"BZERO": 32768, "ROWORDER": "TOP-DOWN"}, False
    yield "16-bit in an extension", (rgb_u16 - 32768).astype(np.int16), {"BZERO": 32768}, True
    yield "32-bit unsigned", rng.integers(-(2**31), 2**31, (3, h, w)).astype(np.int32), {"BZERO": 2147483648}, False
    yield "32-bit float", floats, {}, False
    yield "64-bit float grey", rng.uniform(-0.1, 1.1, (h, w)), {}, False


def main():
    distill = sys.argv[1]
    rng = np.random.default_rng(20261216)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for number, (name, raw, cards, extension) in enumerate(cases(rng)):
            source = os.path.join(folder, f"in{number}.fits")
            write_fits(source, raw, cards, extension)
            with fits.open(source) as hdus:
                image = next(hdu for hdu in hdus if hdu.data is not None)
                # astropy's header says BITPIX -32 once it has scaled the data.
                picture = expected_picture(image.data, BITPIX[raw.dtype])
            if cards.get("ROWORDER") == "TOP-DOWN":
                picture = picture[..., ::-1, :]
            for depth in ("first", "float"):
                result = os.path.join(folder, f"out{number}-{depth}.fits")
                run = subprocess.run([distill, "--quiet", "--depth", depth, "-o", result, source, source],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append(f"{name}, {depth}: exit {run.returncode}: {run.stderr.strip()}")
                    continue
                verify = subprocess.run(["fitsverify", "-q", "-e", result], capture_output=True, text=True)
                if verify.returncode != 0:
                    failures.append(f"{name}, {depth}: fitsverify: {verify.stdout.strip()}")
                with fits.open(result) as hdus:
                    written = hdus[0].data
                    if written is not None:
                        written = written.astype(written.dtype.newbyteorder("="))
                if depth == "float":
                    wanted = (picture.astype(np.float64) * (257 if picture.dtype == np.uint8 else 1) /
                              65535).astype(np.float32)
                else:
                    wanted = picture
                if written is None or written.shape != wanted.shape or written.dtype != wanted.dtype:
                    failures.append(f"{name}, {depth}: read back as {None if written is None else written.dtype} "
                                    f"{None if written is None else written.shape}, "
                                    f"expected {wanted.dtype} {wanted.shape}")
                elif not np.array_equal(written, wanted):
                    bad = np.argwhere(written != wanted)[0]
                    failures.append(f"{name}, {depth}: at {tuple(bad)} read back {written[tuple(bad)]}, "
                                    f"expected {wanted[tuple(bad)]}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
