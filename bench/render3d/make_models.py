#!/usr/bin/env python3
"""The benchmark's models, written at benchmark time into OUT:

    make_models.py OUT

- dense.stl: a bumpy sphere of 1,254,400 triangles, binary STL (62 MB);
- textured.gltf (+ .bin and the picture): a sphere of 32,768 triangles with
  texture coordinates, wearing the largest real picture Debian's desktop
  packages put on this machine;
- typical.obj (+ .mtl): a torus of 48,000 triangles with normals and a
  diffuse colour, as modelling programs write them.
Models already there are kept.
"""
import glob
import json
import math
import os
import shutil
import struct
import sys


def sphere(rings, segments, bump=0.0):
    """Positions, normals, uvs and triangles of a sphere of radius ~1."""
    pos, nrm, uv = [], [], []
    for i in range(rings + 1):
        v = i / rings
        theta = v * math.pi
        for j in range(segments + 1):
            u = j / segments
            phi = u * 2 * math.pi
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi))
            r = 1.0 + bump * math.sin(7 * phi) * math.sin(5 * theta) * math.sin(3 * theta + phi)
            pos.append((n[0] * r, n[1] * r, n[2] * r))
            nrm.append(n)
            uv.append((u, v))
    tris = []
    w = segments + 1
    for i in range(rings):
        for j in range(segments):
            a, b = i * w + j, i * w + j + 1
            c, d = a + w, b + w
            tris.append((a, c, b))
            tris.append((b, c, d))
    return pos, nrm, uv, tris


def write_dense_stl(path):
    rings, segments = 560, 1120  # 1,254,400 triangles
    pos, _, _, tris = sphere(rings, segments, bump=0.08)
    with open(path + ".part", "wb") as out:
        out.write(b"dense sphere".ljust(80, b" "))
        out.write(struct.pack("<I", len(tris)))
        rec = struct.Struct("<12fH")
        chunk = bytearray()
        for a, b, c in tris:
            pa, pb, pc = pos[a], pos[b], pos[c]
            ux, uy, uz = pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]
            vx, vy, vz = pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]
            nx, ny, nz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
            ln = math.sqrt(nx * nx + ny * ny + nz * nz) or 1.0
            chunk += rec.pack(nx / ln, ny / ln, nz / ln, *pa, *pb, *pc, 0)
            if len(chunk) > 1 << 20:
                out.write(chunk)
                chunk = bytearray()
        out.write(chunk)
    os.replace(path + ".part", path)


def real_picture():
    found = []
    for root in ("/usr/share/backgrounds", "/usr/share/desktop-base", "/usr/share/images",
                 "/usr/share/icons"):
        for ext in ("png", "jpg", "jpeg"):
            found += glob.glob(f"{root}/**/*.{ext}", recursive=True)
    if not found:
        sys.exit("no PNG or JPEG picture under /usr/share")
    return max(found, key=os.path.getsize)


def write_textured_gltf(folder):
    picture = real_picture()
    ext = os.path.splitext(picture)[1].lower()
    shutil.copyfile(picture, os.path.join(folder, "texture" + ext))
    pos, nrm, uv, tris = sphere(128, 128)
    blob = bytearray()
    for p in pos:
        blob += struct.pack("<3f", *p)
    for n in nrm:
        blob += struct.pack("<3f", *n)
    for t in uv:
        blob += struct.pack("<2f", *t)
    for t in tris:
        blob += struct.pack("<3I", *t)
    with open(os.path.join(folder, "textured.bin"), "wb") as out:
        out.write(blob)
    n = len(pos)
    views = [(0, n * 12), (n * 12, n * 12), (n * 24, n * 8), (n * 32, len(tris) * 12)]
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
                                    "indices": 3, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0},
                                                "metallicFactor": 0.0}}],
        "textures": [{"source": 0}],
        "images": [{"uri": "texture" + ext}],
        "buffers": [{"byteLength": len(blob), "uri": "textured.bin"}],
        "bufferViews": [{"buffer": 0, "byteOffset": o, "byteLength": l} for o, l in views],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": n, "type": "VEC3",
             "min": [-1, -1, -1], "max": [1, 1, 1]},
            {"bufferView": 1, "componentType": 5126, "count": n, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": n, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5125, "count": len(tris) * 3, "type": "SCALAR"},
        ],
    }
    with open(os.path.join(folder, "textured.gltf"), "w") as out:
        json.dump(doc, out)


def write_typical_obj(folder):
    major, minor, R, r = 240, 100, 1.0, 0.35
    lines = ["mtllib typical.mtl", "o torus"]
    for i in range(major):
        a = i / major * 2 * math.pi
        for j in range(minor):
            b = j / minor * 2 * math.pi
            cx, cz = math.cos(a), math.sin(a)
            lines.append("v %.6f %.6f %.6f" % ((R + r * math.cos(b)) * cx, r * math.sin(b),
                                                (R + r * math.cos(b)) * cz))
    for i in range(major):
        a = i / major * 2 * math.pi
        for j in range(minor):
            b = j / minor * 2 * math.pi
            lines.append("vn %.6f %.6f %.6f" % (math.cos(b) * math.cos(a), math.sin(b),
                                                 math.cos(b) * math.sin(a)))
    lines.append("usemtl clay")
    for i in range(major):
        for j in range(minor):
            a = i * minor + j + 1
            b = ((i + 1) % major) * minor + j + 1
            c = ((i + 1) % major) * minor + (j + 1) % minor + 1
            d = i * minor + (j + 1) % minor + 1
            lines.append(f"f {a}//{a} {d}//{d} {c}//{c} {b}//{b}")
    with open(os.path.join(folder, "typical.obj"), "w") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "typical.mtl"), "w") as out:
        out.write("newmtl clay\nKa 0 0 0\nKd 0.8 0.45 0.25\nKs 0.2 0.2 0.2\nNs 20\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if not os.path.exists(os.path.join(out, "dense.stl")):
        write_dense_stl(os.path.join(out, "dense.stl"))
    if not os.path.exists(os.path.join(out, "textured.gltf")):
        write_textured_gltf(out)
    if not os.path.exists(os.path.join(out, "typical.obj")):
        write_typical_obj(out)


if __name__ == "__main__":
    main()
