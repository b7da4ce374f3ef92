#include "solver/module_run.h"

#include "kernels/finite_values.h"
#include "kernels/matrix_products.h"

namespace kelvara {

ModuleRun runModule(const CallArguments& in, ProgressSink& sink,
                    std::chrono::steady_clock::time_point start, WorkingStorage& storage, double* B,
                    double* bhat, const std::function<void()>& afterProjections,
                    const std::function<double*()>& productStorage) {
    ModuleRun run;
    run.result = runProjections(in.table, in.G, in.n, in.r, in.params, sink, B, bhat, storage);
    afterProjections();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    run.seconds = elapsed.count();
    // Its text does not depend on the host's locale; it shows wherever the
    // display mode shows the stop message.
    printTimingMessage(sink, run.seconds);
    run.finiteProduct = multiplyMatricesFinite(in.G, B, productStorage(), in.n, in.r, in.r);
    run.finiteBounds = detail::allFinite(bhat, in.table.rows);
    run.finiteFactor = detail::allFinite(B, static_cast<std::int64_t>(in.r) * in.r);
    return run;
}

}  // namespace kelvara
