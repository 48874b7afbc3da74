// Host-link throughput of the core (the image with empty user hooks): "t" commands with
// eight data bytes, each sent the moment the reply to the one before has arrived, at the
// start-up's 114900 baud. Reports commands per virtual second and the ratio to the line
// rate's bound: the time the command's and the reply's bytes take on the wire alone.
// Prints a Markdown table.
#include <cstdio>
#include <string>

#include "module_bench.h"

namespace {

using namespace bench;

constexpr int kWarmUp = 20;
constexpr int kCommands = 2000;

}  // namespace

int main() {
  ModuleBench b;
  b.Boot();
  const std::string cmd = "t12381122334455667788\r";
  const std::string reply = ">\r";
  auto one = [&] {
    const size_t from = b.host.Received().size();
    b.host.Send(cmd);
    if (!b.RunUntil([&] { return b.host.Received().size() >= from + reply.size(); }, 100 * kMs))
      Die("no reply to a command");
    if (b.TextFrom(from) != reply) Die("unexpected reply: " + b.TextFrom(from));
  };
  for (int i = 0; i < kWarmUp; ++i) one();
  const Time t0 = b.m.Now();
  const size_t frames0 = b.node.Received().size();
  for (int i = 0; i < kCommands; ++i) one();
  const Time elapsed = b.m.Now() - t0;
  b.Run(5 * kMs);
  if (b.node.Received().size() - frames0 != size_t(kCommands)) Die("not every frame reached the bus");

  const double per_command = Seconds(elapsed) / kCommands;
  const double wire = Seconds(Time(cmd.size() + reply.size()) * b.ByteTime());
  std::printf("| line rate | bytes per command and reply | commands | virtual time | commands per virtual second "
              "| line-rate bound | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| %.0f baud (114900 asked, divisor %u at %.0f MHz) | %zu + %zu | %d | %.3f s | %.1f | %.1f | %.3f |\n",
              b.LineRate(), unsigned(b.board.Serial(1).Divisor()), b.m.ClockHz() / 1e6, cmd.size(), reply.size(),
              kCommands, Seconds(elapsed), 1.0 / per_command, 1.0 / wire, wire / per_command);
  std::printf("\nMean time per command %.1f us, of which %.1f us on the wire; the rest (%.1f us) is the module's "
              "own latency, from the command's last stop bit to the reply's first start bit.\n",
              per_command * 1e6, wire * 1e6, (per_command - wire) * 1e6);
  return 0;
}
