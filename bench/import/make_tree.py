#!/usr/bin/env python3
"""Makes the collections the folder import benchmark brings in.

  make_tree.py collection OUT [--gib G] [--sfx N] [--clips N] [--pictures N]
      A collection as a person keeps one: 3D kits (OBJ + MTL + GLB written
      here, real pictures from Debian's icon and background packages in their
      Textures/ folder, a preview picture in some), reference photos (the
      desktop backgrounds), sound-effect packs (one-second WAVs), music (large
      WAVs, the bulk of the bytes) and video clips (H.264 MP4), all made by
      ffmpeg. Every picture is used once, so that no file is a duplicate of
      another (a duplicate would send the import to compare bytes).
  make_tree.py many OUT --files N
      N tiny sounds in folders of 100 (WAVs of four samples, distinct bytes;
      no picture and nothing a cover is made from, so no asset has a cover).

Prints the number of files and bytes made.
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import wave

PICTURE_ROOTS = ["/usr/share/icons", "/usr/share/backgrounds", "/usr/share/wallpapers",
                 "/usr/share/desktop-base", "/usr/share/pixmaps"]
PICTURE_EXTS = (".png", ".jpg", ".jpeg", ".webp")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def real_pictures():
    """Distinct pictures shipped by the installed packages, in a fixed order:
    (path, size), backgrounds (> 1 MB) apart from the rest."""
    seen = set()
    small, large = [], []
    for root in PICTURE_ROOTS:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.lower().endswith(PICTURE_EXTS):
                    continue
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    digest = hashlib.blake2b(f.read(), digest_size=16).digest()
                if digest in seen:
                    continue
                seen.add(digest)
                size = os.path.getsize(path)
                (large if size > 1_000_000 else small).append(path)
    return small, large


def obj_text(i):
    # A small distinct mesh: a box scaled by the kit's number.
    s = 1.0 + i / 1000.0
    verts = [(x * s, y * s, z * s) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
    faces = [(1, 2, 4, 3), (5, 7, 8, 6), (1, 5, 6, 2), (3, 4, 8, 7), (1, 3, 7, 5), (2, 6, 8, 4)]
    lines = [f"# kit {i}", f"mtllib kit_{i:04d}.mtl", f"o kit_{i:04d}"]
    lines += [f"v {x:.4f} {y:.4f} {z:.4f}" for x, y, z in verts]
    lines += ["vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1", "usemtl main"]
    lines += ["f " + " ".join(f"{v}/{k + 1}" for k, v in enumerate(f)) for f in faces]
    return "\n".join(lines) + "\n"


def glb_bytes(i):
    # A one-triangle glTF binary: JSON chunk, then the positions.
    s = 1.0 + i / 1000.0
    positions = struct.pack("<9f", 0, 0, 0, s, 0, 0, 0, s, 0)
    gltf = {
        "asset": {"version": "2.0", "generator": "kvo bench"},
        "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0, "name": f"kit_{i:04d}"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        "buffers": [{"byteLength": len(positions)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions)}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [s, s, 0]}],
    }
    js = json.dumps(gltf, separators=(",", ":")).encode()
    js += b" " * (-len(js) % 4)
    body = struct.pack("<II", len(js), 0x4E4F534A) + js + struct.pack("<II", len(positions), 0x004E4942) + positions
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def spread(src_dir, pattern, dest_dirs, per):
    """Moves the files ffmpeg's segmenter made into folders of `per` files."""
    names = sorted(n for n in os.listdir(src_dir) if n.endswith(pattern))
    for k, name in enumerate(names):
        dest = dest_dirs(k // per)
        os.makedirs(dest, exist_ok=True)
        os.rename(os.path.join(src_dir, name), os.path.join(dest, name))
    os.rmdir(src_dir)


def collection(out, gib, sfx, clips, picture_limit):
    small, large = real_pictures()
    if picture_limit is not None:
        small = small[:picture_limit]
        large = large[:max(1, picture_limit // 100)]
    # Kits: a model (OBJ + MTL + GLB) and 3-6 pictures in Textures/; every
    # third kit also has a preview picture beside the model.
    i, k = 0, 0
    while i < len(small):
        kit = os.path.join(out, "Kits", f"Set_{k // 50:02d}", f"Kit_{k:04d}")
        write(os.path.join(kit, f"kit_{k:04d}.obj"), obj_text(k))
        write(os.path.join(kit, f"kit_{k:04d}.mtl"), f"newmtl main\nmap_Kd Textures/diffuse.png\n# {k}\n")
        write(os.path.join(kit, f"kit_{k:04d}.glb"), glb_bytes(k))
        if k % 3 == 0:
            src = small[i]
            shutil.copyfile(src, os.path.join(kit, "preview" + os.path.splitext(src)[1].lower()))
            i += 1
        n = 3 + k % 4
        for src in small[i:i + n]:
            base = os.path.basename(src)
            dest = os.path.join(kit, "Textures", f"{os.path.basename(os.path.dirname(src))}_{base}")
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copyfile(src, dest)
        i += n
        k += 1
    # Reference photos: the desktop backgrounds, 8 a folder.
    for j, src in enumerate(large):
        dest = os.path.join(out, "Reference", f"Photos_{j // 8:02d}", f"{j:03d}_{os.path.basename(src)}")
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(src, dest)
    # Sound effects: one-second stereo WAVs of one noise, 100 a pack.
    if sfx:
        tmp = os.path.join(out, ".sfx")
        os.makedirs(tmp, exist_ok=True)
        ffmpeg("-f", "lavfi", "-i", f"anoisesrc=r=48000:color=pink:seed=7:d={sfx}", "-ac", "2",
               "-c:a", "pcm_s16le", "-f", "segment", "-segment_time", "1", os.path.join(tmp, "hit_%05d.wav"))
        spread(tmp, ".wav", lambda p: os.path.join(out, "Sounds", "SFX", f"Pack_{p:02d}"), 100)
    # Video clips: a two-second cut each, 20 a folder.
    if clips:
        tmp = os.path.join(out, ".clips")
        os.makedirs(tmp, exist_ok=True)
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=640x360:rate=25:duration={2 * clips}", "-c:v", "libx264",
               "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-f", "segment", "-segment_time", "2",
               "-reset_timestamps", "1", os.path.join(tmp, "clip_%04d.mp4"))
        spread(tmp, ".mp4", lambda p: os.path.join(out, "Video", f"Clips_{p:02d}"), 20)
    # Music: the bulk of the bytes, in WAVs of about 240 MiB (distinct noise).
    remaining = int(gib * (1 << 30))
    m = 0
    while remaining > 1 << 20:
        size = min(remaining, 240 << 20)
        seconds = size / (48000 * 2 * 2)
        album = os.path.join(out, "Sounds", "Music", f"Album_{m // 5:02d}")
        os.makedirs(album, exist_ok=True)
        ffmpeg("-f", "lavfi", "-i", f"anoisesrc=r=48000:color=brown:seed={100 + m}:d={seconds:.3f}", "-ac", "2",
               "-c:a", "pcm_s16le", os.path.join(album, f"track_{m:02d}.wav"))
        remaining -= size
        m += 1


def many(out, files):
    for i in range(files):
        folder = os.path.join(out, f"Part_{i // 10000:02d}", f"Group_{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        # A WAV of four 8-bit samples, the item's number: no two alike, and
        # nothing an import makes a cover from, so that only the catalogue's
        # work is timed.
        with wave.open(os.path.join(folder, f"item_{i:06d}.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(8000)
            w.writeframes(i.to_bytes(4, "little"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["collection", "many"])
    p.add_argument("out")
    p.add_argument("--gib", type=float, default=4.6)
    p.add_argument("--sfx", type=int, default=3200)
    p.add_argument("--clips", type=int, default=100)
    p.add_argument("--pictures", type=int, default=None)
    p.add_argument("--files", type=int, default=100000)
    a = p.parse_args()
    if os.path.exists(a.out):
        sys.exit(f"{a.out} exists")
    tmp = a.out + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    if a.kind == "collection":
        collection(tmp, a.gib, a.sfx, a.clips, a.pictures)
    else:
        many(tmp, a.files)
    os.rename(tmp, a.out)
    count = size = 0
    for dirpath, _, filenames in os.walk(a.out):
        for name in filenames:
            count += 1
            size += os.path.getsize(os.path.join(dirpath, name))
    print(f"{a.out}: {count} files, {size / (1 << 30):.2f} GiB")


if __name__ == "__main__":
    main()
