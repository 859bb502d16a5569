"""Builds the zavro package's extension, zavro._zavro, over the library's
public C interface (zavro/zavro.h).

Where the library comes from, in this order:
  1. ZAVRO_LIBRARY: a built libzavro.a (built with position-independent
     code, as this project's CMake build makes it) or libzavro.so, with its
     header in ZAVRO_INCLUDE_DIR (default: ../include). A shared library is
     found at run time through ZAVRO_RPATH (default: its own folder).
  2. This package inside a ZAVRO checkout: the library is built from the
     checkout with CMake (static, library target only) in the build folder.
  3. pkg-config zavro: an installed library.
ZAVRO_PYTHON_BUILD_DIR moves setuptools' build folders (default: ./build).
"""

import os
import re
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
BUILD_DIR = os.environ.get("ZAVRO_PYTHON_BUILD_DIR") or os.path.join(HERE, "build")
os.makedirs(BUILD_DIR, exist_ok=True)


def header_dir():
    return os.environ.get("ZAVRO_INCLUDE_DIR") or os.path.join(CHECKOUT, "include")


def version():
    """MAJOR.MINOR.PATCH of the header the extension is built against."""
    candidates = [os.path.join(header_dir(), "zavro", "zavro.h")]
    try:
        cflags = subprocess.run(["pkg-config", "--cflags-only-I", "zavro"], capture_output=True, text=True)
        candidates += [os.path.join(f[2:], "zavro", "zavro.h") for f in shlex.split(cflags.stdout)]
    except OSError:
        pass
    for path in candidates:
        if os.path.exists(path):
            text = open(path, encoding="utf-8").read()
            parts = [re.search(rf"#define ZAVRO_VERSION_{p} (\d+)", text).group(1)
                     for p in ("MAJOR", "MINOR", "PATCH")]
            return ".".join(parts)
    return "0.0.0"


def pkg_config(*args):
    result = subprocess.run(["pkg-config", *args, "zavro"], capture_output=True, text=True, check=True)
    return shlex.split(result.stdout)


class BuildExt(build_ext):
    """Finds or builds the library, then builds the extension against it."""

    def build_extensions(self):
        ext = self.extensions[0]
        library = os.environ.get("ZAVRO_LIBRARY")
        if not library and os.path.exists(os.path.join(CHECKOUT, "CMakeLists.txt")) \
                and os.path.exists(os.path.join(CHECKOUT, "include", "zavro", "zavro.h")):
            library = self.build_library_from_checkout()
        if library:
            library = os.path.abspath(library)
            ext.depends.append(library)  # a newer library relinks the module
            ext.include_dirs.append(header_dir())
            if library.endswith(".a"):
                # The static library's internal names stay inside the module;
                # it needs the C++ runtime that built it.
                ext.extra_objects.append(library)
                ext.extra_link_args += ["-Wl,--exclude-libs,ALL"]
                ext.libraries += ["stdc++", "m"]
            else:
                folder = os.path.dirname(library)
                rpath = os.environ.get("ZAVRO_RPATH") or folder
                ext.library_dirs.append(folder)
                ext.libraries.append("zavro")
                ext.extra_link_args.append(f"-Wl,-rpath,{rpath}")
        else:
            try:
                ext.extra_compile_args += pkg_config("--cflags")
                ext.extra_link_args += pkg_config("--libs")
            except (OSError, subprocess.CalledProcessError):
                sys.exit("zavro: no ZAVRO library found: set ZAVRO_LIBRARY, build from a ZAVRO checkout, "
                         "or install the library where pkg-config finds it")
        ext.libraries.append("pthread")
        super().build_extensions()

    def build_library_from_checkout(self):
        build = os.path.join(BUILD_DIR, "libzavro")
        cmake = os.environ.get("CMAKE", "cmake")
        jobs = str(min(8, os.cpu_count() or 2))
        subprocess.run([cmake, "-S", CHECKOUT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DZAVRO_TESTS=OFF", "-DZAVRO_BENCH=OFF", "-DZAVRO_PYTHON=OFF", "-DZAVRO_DESKTOP=OFF",
                        "-DBUILD_SHARED_LIBS=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON"], check=True)
        subprocess.run([cmake, "--build", build, "--target", "zavro", "-j", jobs], check=True)
        return os.path.join(build, "libzavro.a")


setup(
    version=version(),
    ext_modules=[Extension("zavro._zavro", sources=["src/_zavro.c"],
                           extra_compile_args=["-std=c99", "-Wall", "-Wextra"])],
    cmdclass={"build_ext": BuildExt},
    options={"build": {"build_base": BUILD_DIR}, "egg_info": {"egg_base": BUILD_DIR}},
)
