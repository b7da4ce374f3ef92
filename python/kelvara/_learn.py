"""kelvara.learn: the projection solver, as the MATLAB and Octave module runs it."""

import numpy as np

from . import _core

# Input kinds, as the extension reads them.
_REAL, _COMPLEX, _SPARSE, _OTHER = 0, 1, 2, 3


def _is_sparse(value):
    return hasattr(value, "tocsc") and hasattr(value, "nnz")


def _shape2d(shape, as_row):
    """The host's view of a shape: rows, the product of the rest, dimensions."""
    if len(shape) == 0:
        return 1, 1, 2
    if len(shape) == 1:
        return (1, shape[0], 2) if as_row else (shape[0], 1, 2)
    dims = list(shape)
    while len(dims) > 2 and dims[-1] == 1:
        dims.pop()
    return shape[0], int(np.prod(shape[1:], dtype=np.int64)), len(dims)


def _input(value, as_row=False):
    """(kind, (rows, columns, dimensions), float64 column-major array or None).

    Numbers of any real type (bool, integers, float32) are converted to float64;
    a float64 array in Fortran order is passed on without a copy.
    """
    if _is_sparse(value):
        rows, columns = value.shape
        return _SPARSE, (rows, columns, 2), None
    try:
        array = np.asarray(value)
    except (ValueError, TypeError):
        return _OTHER, (1, 1, 2), None
    shape = _shape2d(array.shape, as_row)
    if array.dtype.kind == "c":
        return _COMPLEX, shape, None
    if array.dtype.kind not in "biuf":
        return _OTHER, shape, None
    if array.ndim < 2:
        array = array.reshape(shape[:2])
    elif shape[2] == 2 and array.ndim > 2:
        array = array.reshape(shape[:2], order="F")
    # Aligned too: the kernels may read G with aligned vector loads.
    array = np.require(array, dtype=np.float64, requirements=["F", "A"])
    return _REAL, shape, array


def learn(C, G, thresh, gamma, max_iters, display="iter"):
    """Learn a kernel from pairwise constraints by cyclic Bregman projections.

    The kernel is held in low-rank form K = (G B)(G B)^T; each projection costs
    r^2 whatever the number of points. The same computation as the MATLAB and
    Octave module ``kelvara_mex``, bit for bit.

    Parameters
    ----------
    C : array_like, shape (c, 4)
        Constraints, one a row: ``[i, j, direction, bound]``. ``i`` and ``j`` are
        **0-based** point indices (rows of G); direction +1 asks the pair's
        squared distance to be at most ``bound``, -1 at least ``bound``. Columns
        after the fourth are not read. A 1-D array is one constraint.
    G : array_like, shape (n, r)
        The starting factor, K0 = G G^T. A float64 array in Fortran order is
        used as it is; anything else is converted.
    thresh : float
        Convergence threshold on the relative change of the duals.
    gamma : float
        Slack trade-off (> 0); larger keeps the bounds closer to those given.
    max_iters : float
        Iteration limit in projections, truncated toward zero; ``inf`` (or
        None) for none.
    display : {'iter', 'final', 'off'}
        What is printed to ``sys.stdout``: progress lines, the stop message and
        the time taken (``'iter'``); the stop message and the time (``'final'``);
        nothing (``'off'``).

    Returns
    -------
    GB : ndarray, shape (n, r)
        The learnt factor, K = GB GB^T (Fortran order).
    bhat : ndarray, shape (c,)
        The final working bounds.
    B : ndarray, shape (r, r)
        Lower-triangular: a point given in G's coordinates maps as ``g @ B``.
    info : dict
        ``projections``, ``sweeps``, ``conv`` (NaN when no sweep end computed
        it), ``stopped_by`` ('threshold', 'noChange' or 'iterationLimit', the
        module's words) and ``seconds``.

    Raises
    ------
    KelvaraError
        A ``ValueError`` for input the module refuses, before any work, inputs
        untouched; ``identifier`` is the module's (``'kelvara:badConstraint'``,
        ...). The message is the module's, in Python's words: the arguments
        by name, rows, columns and points of C and G counted from 0.
    KelvaraTypeError
        Also a ``TypeError``: complex, sparse or non-numeric input, or a
        display that is not a string.
    KeyboardInterrupt
        Ctrl-C ends a run within a fraction of a second; nothing is leaked
        and the next call gives the same bits.

    Warns
    -----
    IgnoredConstraintWarning
        Constraints whose direction truncates to 0.
    NonFiniteWarning
        Outputs that hold Inf or NaN.

    Notes
    -----
    The projections run without the GIL, so other Python threads keep running,
    and calls from several threads at once are independent.

    Examples
    --------
    >>> import numpy as np, kelvara
    >>> G = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> C = np.array([[0, 3, 1, 0.5], [1, 2, -1, 4.0]])
    >>> GB, bhat, B, info = kelvara.learn(C, G, 1e-3, 1.0, 1e5, display='off')
    >>> info['stopped_by']
    'threshold'
    """
    if max_iters is None:
        max_iters = np.inf
    return _core.learn(_input(C, as_row=True), _input(G), _input(thresh), _input(gamma),
                       _input(max_iters), display)
