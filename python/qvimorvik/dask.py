"""Batches of image files on a dask.distributed cluster, one task per file."""

import glob
import os

from ._files import process_file

_IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".ppm", ".pgm", ".bmp"}


def process_files(files, dst_dir, client=None, mode="enhance", overwrite=False, threads=None, **settings):
    """Processes each file into dst_dir (same name) on the cluster behind `client`, or on a
    LocalCluster made for the call. Outputs that exist are skipped unless `overwrite`, so a
    repeated run only does what is left. Returns a summary:
    {'done': n, 'skipped': n, 'failed': n, 'results': [...], 'errors': {src: message}}.

    Dask workers set OMP_NUM_THREADS=1; `threads` (default: this machine's cores) gives
    each call its own thread count instead.
    """
    from dask.distributed import Client, LocalCluster

    threads = threads or os.cpu_count()
    jobs = [(f, os.path.join(dst_dir, os.path.basename(f))) for f in files]
    own = None
    if client is None:
        own = Client(LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None))
        client = own
    try:
        futures = client.map(_task, [j[0] for j in jobs], [j[1] for j in jobs], mode=mode, overwrite=overwrite,
                             threads=threads, settings=settings, pure=False)
        results = client.gather(futures)
    finally:
        if own is not None:
            own.close()
    summary = {"done": 0, "skipped": 0, "failed": 0, "results": results, "errors": {}}
    for r in results:
        summary[r["status"]] += 1
        if r["status"] == "failed":
            summary["errors"][r["src"]] = r["error"]
    return summary


def process_folder(src_dir, dst_dir, client=None, mode="enhance", overwrite=False, threads=None, **settings):
    """process_files over the image files directly in src_dir."""
    files = sorted(f for f in glob.glob(os.path.join(src_dir, "*"))
                   if os.path.isfile(f) and os.path.splitext(f)[1].lower() in _IMAGE_EXTENSIONS)
    return process_files(files, dst_dir, client=client, mode=mode, overwrite=overwrite, threads=threads, **settings)


def _task(src, dst, mode, overwrite, threads, settings):
    try:
        return process_file(src, dst, mode=mode, overwrite=overwrite, threads=threads, **settings)
    except Exception as e:  # one bad file does not stop the batch
        return {"src": src, "dst": dst, "status": "failed", "strength": None, "error": f"{type(e).__name__}: {e}"}
