"""kelvara on Dask arrays: a model fitted on a sample maps and searches the rest
of the points where they live, block by block, with the in-memory call's bits.

- ``MetricLearner.transform`` on a Dask array maps its blocks in parallel;
- ``kneighbors(model, Xq, X, k)``: the exact k nearest rows of X to each
  query in the learnt space, searched block by block and merged.
"""

import numpy as np
import dask
import dask.array as da

from ._errors import KelvaraError
from ._estimator import _is_dask_array

_SEARCH = "kelvara.dask.kneighbors"
_MAP = "MetricLearner.transform"


def _refuse(message, identifier, fname=_SEARCH):
    return KelvaraError(f"{fname}: {message}", identifier)


def _checked_model(model):
    if not hasattr(model, "B_"):
        raise _refuse("the model is not fitted: call its fit first.", "kelvara:badModel")
    return model


def _check_shape(X, name, d, fname=_SEARCH):
    if X.ndim != 2:
        raise _refuse(f"{name} must be a 2-D array, one row a point.", "kelvara:badData", fname)
    if X.shape[1] != d:
        raise _refuse(f"{name} has {X.shape[1]} features, the model {d}.",
                      "kelvara:sizeMismatch", fname)


def _rows_whole(X, name, d, fname=_SEARCH):
    """X as float64 blocks of whole rows (one chunk across the columns), its
    row count known."""
    _check_shape(X, name, d, fname)
    if np.isnan(X.shape[0]):
        X = X.compute_chunk_sizes()
    return X.rechunk({1: -1}).astype(np.float64)


def transform(model, X):
    """The points of a Dask array X in the learnt space: a Dask array, lazy,
    with X's row chunks and one column chunk of the model's rank."""
    X = _rows_whole(X, "X", model.n_features_in_, _MAP)
    r = model.B_.shape[0]
    return X.map_blocks(model.transform, dtype=np.float64, chunks=(X.chunks[0], (r,)),
                        meta=np.zeros((0, r)))


def squared_distances(Zq, Z):
    """Squared learnt distances between the rows of Zq and Z: the coordinates'
    squared differences summed in order from 0.0, the same bits in every block."""
    D = np.zeros((Zq.shape[0], Z.shape[0]))
    for f in range(Zq.shape[1]):
        diff = Zq[:, f, None] - Z[None, :, f]
        D += diff * diff
    return D


def _block_nearest(model, Zq, block, first, k):
    """A block's (at most) k nearest rows to each query, ordered by
    (squared distance, global row index); ``first`` the block's first row."""
    D = squared_distances(Zq, model.transform(block))
    # A stable sort of columns in row order ties to the lower index.
    order = np.argsort(D, axis=1, kind="stable")[:, :k]
    return np.take_along_axis(D, order, axis=1), order + first


def _merged(parts, k):
    """The k best of the blocks' candidates by (squared distance, global index)."""
    D = np.concatenate([p[0] for p in parts], axis=1)
    index = np.concatenate([p[1] for p in parts], axis=1)
    order = np.lexsort((index, D), axis=1)[:, :k]
    return np.take_along_axis(D, order, axis=1), np.take_along_axis(index, order, axis=1)


def _check_k(k, n):
    if not (isinstance(k, (int, np.integer)) and not isinstance(k, bool) and k >= 1):
        raise _refuse(f"k must be a positive whole number, not {k!r}.", "kelvara:badOption")
    if k > n:
        raise _refuse(f"k ({k}) is more than the {n} rows of X.", "kelvara:badOption")


def kneighbors(model, Xq, X, k):
    """The k nearest rows of X to each row of Xq in the model's learnt space.

    Exact: both are mapped by ``model.transform``, each block of X is searched
    on its own (squared distances from the learnt coordinates' differences,
    summed in order) for its k best by (distance, row index), and the blocks'
    candidates are merged by (distance, row index); ties go to the lower row.
    The bits are those of the in-memory call, however X is blocked.

    Parameters
    ----------
    model : MetricLearner
        A fitted model.
    Xq : array-like or Dask array of shape (n_queries, n_features)
        The query points (raw; mapped here, and held in memory).
    X : array-like or Dask array of shape (n_samples, n_features)
        The points searched (raw), blocked along the rows; a NumPy array is
        one block.
    k : int
        Neighbours per query, 1 to n_samples.

    Returns
    -------
    distances : ndarray of shape (n_queries, k)
        The learnt distances (square roots, as scikit-learn's ``kneighbors``
        returns them), nearest first.
    indices : ndarray of shape (n_queries, k)
        The neighbours' rows of X, global and 0-based.

    Raises
    ------
    KelvaraError
        An unfitted model (``kelvara:badModel``), Xq or X with another number
        of features than the model (``kelvara:sizeMismatch``) or not 2-D
        (``kelvara:badData``), k not a whole number from 1 to n_samples
        (``kelvara:badOption``).
    """
    model = _checked_model(model)
    d = model.n_features_in_
    Xq = _in_memory(Xq, "Xq", d)
    if not _is_dask_array(X):
        X = _in_memory(X, "X", d)
        _check_k(k, X.shape[0])
        return _distances(_merged([_block_nearest(model, model.transform(Xq), X, 0, k)], k))
    X = _rows_whole(X, "X", d)
    _check_k(k, X.shape[0])
    # The model and the mapped queries travel to the workers once, not per block.
    shared_model = dask.delayed(model)
    Zq = dask.delayed(model.transform(Xq))
    firsts = np.concatenate([[0], np.cumsum(X.chunks[0])[:-1]]).astype(np.intp)
    parts = [dask.delayed(_block_nearest)(shared_model, Zq, block, int(first), k)
             for block, first in zip(X.to_delayed().ravel(), firsts)]
    return _distances(_merged(dask.compute(*parts), k))


def _in_memory(X, name, d):
    """A NumPy array, or a Dask array computed, of float64 rows of d features."""
    if _is_dask_array(X):
        return _rows_whole(X, name, d).compute()
    X = np.asarray(X, dtype=np.float64)
    _check_shape(X, name, d)
    return X


def _distances(candidates):
    D, index = candidates
    return np.sqrt(D), index
