#!/usr/bin/env python3
"""Writes the settings page's icons into web/public from the program's own artwork
(scripts/make_icon.py): the page icons, the touch icon and the two application icons.
Deterministic; run it again after changing the drawing."""
import sys
from pathlib import Path

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "scripts"))
from make_icon import draw, png  # noqa: E402

FILES = {
    "favicon-16x16.png": 16,
    "favicon-32x32.png": 32,
    "favicon-48x48.png": 48,
    "apple-touch-icon.png": 180,
    "icon-192x192.png": 192,
    "icon-512x512.png": 512,
}

out = root / "web" / "public"
out.mkdir(parents=True, exist_ok=True)
for name, size in FILES.items():
    (out / name).write_bytes(png(size, draw(size)))
    print(f"{name}: {size}x{size}")
