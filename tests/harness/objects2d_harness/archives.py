"""The packages as their users get them: a test unpacks a .deb with dpkg-deb, as dpkg would,
and a zip or a tarball with Python's own readers, as an unzip or a tar would."""
import subprocess
import tarfile
import zipfile


def unpack(package, directory):
    """Unpacks a .deb (its files), a zip or a tarball into `directory`, as its users get it."""
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, directory], check=True)
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(directory)
    else:
        with tarfile.open(package) as archive:
            # Python 3.12 on warns of an extraction without a filter; "tar" keeps what older
            # ones did.
            archive.extractall(
                directory, **({"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}))
