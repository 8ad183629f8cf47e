// The neighbour pairs of an alignment and what is made of them: every
// sequence's neighbours (with their identities, or only how many), the
// clusters of single linkage and of a greedy choice of representatives,
// and the weights of the sequences (1 / (1 + neighbours), 1 / the size of
// the cluster, or Henikoff's position-based weights).
//
// A pair is a neighbour pair when its identity (PairIdentity) is at least
// `least`. The pairs are counted band by band (band_run.h) on worker
// threads, and every answer is the same whatever the threads and however
// their bands interleave. None of these functions touches anything but the
// view and what it is given; the view is read from every thread.
#ifndef TCLVIMBRAE_CORE_NEIGHBOURS_NEIGHBOURS_H
#define TCLVIMBRAE_CORE_NEIGHBOURS_NEIGHBOURS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bootstrap/support_run.h"
#include "core/counting/counting.h"
#include "core/distances/pair_values.h"

namespace tclvimbrae {

struct NeighbourSetup {
  AlignmentView view;  // rows of engine bytes, borrowed for the call
  DistanceMeasure measure = DistanceMeasure::kAligned;
  double least = 0.8;  // the neighbour threshold, 0..1
  std::size_t threads = 1;
};

// The neighbours of the sequences first..complete-1: those of sequence a
// are j[offsets[a - first]] .. j[offsets[a - first + 1] - 1] in increasing
// j, with their identities. After a stop, complete is how far from first
// the lists are whole (every pair of a triangle row below it was counted);
// after a whole run it is last.
struct NeighbourLists {
  std::size_t first = 0;
  std::size_t complete = 0;
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> j;
  std::vector<double> identity;
};

// The neighbour lists of the sequences first..last-1 (every other sequence
// still looked at). May throw std::bad_alloc from the calling thread.
RunStatus FindNeighbours(const NeighbourSetup& setup, std::size_t first, std::size_t last,
                         RunMonitor& monitor, NeighbourLists& out);

// How many neighbours each of the sequences first..last-1 has, into counts
// (last - first entries); complete as for the lists.
RunStatus CountNeighbours(const NeighbourSetup& setup, std::size_t first, std::size_t last,
                          RunMonitor& monitor, std::vector<std::uint32_t>& counts,
                          std::size_t& complete);

// The connected components of the neighbour pairs, numbered from 0 in the
// order of their first members, into labels (n entries).
RunStatus SingleLinkage(const NeighbourSetup& setup, RunMonitor& monitor,
                        std::vector<std::uint32_t>& labels);

// The greedy clusters: the sequences taken in the given order (longest:
// most residues first, ties in the given order), each joining the cluster
// of the first representative chosen that is its neighbour and otherwise
// becoming one; numbered as SingleLinkage numbers them. A sequence found
// to be claimed before its row of pairs is counted is not counted against
// the later ones; the lists of a band's rows are kept only until the bands
// before it are all counted.
RunStatus GreedyClusters(const NeighbourSetup& setup, bool longest_first, RunMonitor& monitor,
                         std::vector<std::uint32_t>& labels);

// Henikoff's weights: for each column, each sequence with residue x there
// gets 1 / (r n_x), r the distinct residues of the column and n_x the
// sequences with x there (the product taken in integers); each sequence's
// sum (over the columns in order) then times n over the sum of all (in
// sequence order), 0 for every sequence when no column has a residue. On
// the calling thread; the monitor asked and told the columns done every
// block of columns.
RunStatus HenikoffWeights(const AlignmentView& view, RunMonitor& monitor,
                          std::vector<double>& weights);

// Each sequence's residue count (every byte but the gap).
std::vector<std::size_t> ResidueCounts(const AlignmentView& view);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NEIGHBOURS_NEIGHBOURS_H
