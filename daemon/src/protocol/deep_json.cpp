// SPDX-License-Identifier: MIT
#include "protocol/deep_json.h"

#include <boost/json/parser.hpp>
#include <boost/system/error_code.hpp>

#include <vector>

namespace json = boost::json;

namespace corvelle {

namespace {

enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close, end };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c)
{
    return is_space(c) || c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"';
}

// The grammar of one level is checked here; strings, numbers and literals
// are left to the real parser, one at a time, since they nest nothing.
class DeepWalk {
public:
    DeepWalk(std::string_view text, std::size_t keep) : text_(text), keep_(keep) {}

    Result<std::string> run()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (is_space(c)) {
                ++at_;
                continue;
            }
            Status step = c == '{' || c == '[' ? open(c)
                        : c == '}' || c == ']' ? close(c)
                        : c == ','             ? comma()
                        : c == ':'             ? colon()
                                               : scalar(c == '"');
            if (!step)
                return step.error();
        }
        if (expect_ != Expect::end)
            return fault("incomplete JSON");
        return std::move(out_);
    }

private:
    bool expecting_value() const { return expect_ == Expect::value || expect_ == Expect::value_or_close; }
    bool kept() const { return open_.size() <= keep_; }
    Expect after_value() const { return open_.empty() ? Expect::end : Expect::comma_or_close; }

    Error fault(std::string_view what) const { return Error{std::string(what) + " at byte " + std::to_string(at_)}; }

    Status open(char c)
    {
        if (!expecting_value())
            return fault("syntax error");
        if (open_.size() < keep_)
            out_ += c;
        else if (open_.size() == keep_)
            out_ += "null";
        open_.push_back(c);
        expect_ = c == '{' ? Expect::key_or_close : Expect::value_or_close;
        ++at_;
        return success();
    }

    Status close(char c)
    {
        const char opener = c == '}' ? '{' : '[';
        const Expect may_close = c == '}' ? Expect::key_or_close : Expect::value_or_close;
        if (open_.empty() || open_.back() != opener || (expect_ != may_close && expect_ != Expect::comma_or_close))
            return fault("syntax error");
        open_.pop_back();
        if (open_.size() < keep_)
            out_ += c;
        expect_ = after_value();
        ++at_;
        return success();
    }

    Status comma()
    {
        if (expect_ != Expect::comma_or_close)
            return fault("syntax error");
        if (kept())
            out_ += ',';
        expect_ = open_.back() == '{' ? Expect::key : Expect::value;
        ++at_;
        return success();
    }

    Status colon()
    {
        if (expect_ != Expect::colon)
            return fault("syntax error");
        if (kept())
            out_ += ':';
        expect_ = Expect::value;
        ++at_;
        return success();
    }

    Status scalar(bool is_string)
    {
        const bool is_key = expect_ == Expect::key || expect_ == Expect::key_or_close;
        if (!is_key && !expecting_value())
            return fault("syntax error");
        if (is_key && !is_string)
            return fault("syntax error");
        std::size_t end = at_ + 1;
        if (is_string) {
            while (end < text_.size() && text_[end] != '"')
                end += text_[end] == '\\' ? 2 : 1;
            if (end >= text_.size())
                return fault("incomplete JSON");
            ++end;
        } else {
            while (end < text_.size() && !ends_scalar(text_[end]))
                ++end;
        }
        const std::string_view token = text_.substr(at_, end - at_);
        boost::system::error_code ec;
        parser_.reset();
        parser_.write(token.data(), token.size(), ec);
        if (ec)
            return fault(ec.message());
        if (kept())
            out_ += token;
        expect_ = is_key ? Expect::colon : after_value();
        at_ = end;
        return success();
    }

    std::string_view text_;
    const std::size_t keep_;
    std::size_t at_ = 0;
    Expect expect_ = Expect::value;
    std::vector<char> open_;  // the opening bracket of each container we are in
    std::string out_;
    json::parser parser_;
};

}  // namespace

Result<std::string> without_deep_containers(std::string_view text, std::size_t keep)
{
    return DeepWalk(text, keep).run();
}

}  // namespace corvelle
